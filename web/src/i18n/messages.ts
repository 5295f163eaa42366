// The page's message functions, generated at build time from catalogs/*.json
// (scripts/gen-messages.mjs). Import as: import * as m from '../i18n/messages'.
export * from './generated/messages';
