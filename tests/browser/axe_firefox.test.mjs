// axe-core on every state of the page in Firefox ESR: see axe_scenarios.mjs.
import { axeScenarios } from './axe_scenarios.mjs';

axeScenarios('firefox');
