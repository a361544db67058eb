// The page's core scenarios in WebKitGTK (selenium-webdriver, WebKitWebDriver, Xvfb): see engine_scenarios.mjs.
import { engineScenarios } from './engine_scenarios.mjs';

engineScenarios('webkit');
