// axe-core on every state of the page in WebKitGTK: see axe_scenarios.mjs.
import { axeScenarios } from './axe_scenarios.mjs';

axeScenarios('webkit');
