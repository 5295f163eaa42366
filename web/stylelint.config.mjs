// `npx stylelint "src/**/*.css"`: the Chromium 102 check of scripts/compat.mjs.
import { styleConfig } from './scripts/compat.mjs';

export default styleConfig;
