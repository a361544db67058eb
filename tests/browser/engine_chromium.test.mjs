// The page's core scenarios in Chromium (playwright-core): see engine_scenarios.mjs.
import { engineScenarios } from './engine_scenarios.mjs';

engineScenarios('chromium');
