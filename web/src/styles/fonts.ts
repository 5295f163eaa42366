// Nunito, normal style, weights 400-900, five subsets each (WOFF2 first, WOFF as the
// fallback, font-display swap), bundled from @fontsource/nunito.
import '@fontsource/nunito/400.css';
import '@fontsource/nunito/500.css';
import '@fontsource/nunito/600.css';
import '@fontsource/nunito/700.css';
import '@fontsource/nunito/800.css';
import '@fontsource/nunito/900.css';
