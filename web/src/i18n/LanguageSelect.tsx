// The language selector of the general tab: the nine codes in table order,
// labelled with their native names; a deliberate choice saves the `locale` preference.
import { Select } from '../kit';
import type { Preferences } from '../native/types';
import { LANGUAGE_TABLE, pageLocaleFor, type Language } from './locale';
import * as m from './messages';

export interface LanguageSelectProps {
  prefs: Preferences;
  update: (patch: Partial<Preferences>) => void;
}

export function LanguageSelect({ prefs, update }: LanguageSelectProps) {
  const label = m.app_language();
  return (
    <Select<Language>
      value={pageLocaleFor(prefs.locale)}
      options={LANGUAGE_TABLE.map((row) => ({ value: row.code, label: row.nativeName }))}
      onChange={(code) => update({ locale: code })}
      title={label}
      label={label}
      // every choice saves and reloads the window: arrow keys only browse
      deliberate
    />
  );
}
