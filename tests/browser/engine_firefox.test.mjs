// The page's core scenarios in Firefox ESR (puppeteer-core over WebDriver BiDi): see engine_scenarios.mjs.
import { engineScenarios } from './engine_scenarios.mjs';

engineScenarios('firefox');
