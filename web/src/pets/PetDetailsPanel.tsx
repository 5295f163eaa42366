// The sidebar of the pets tab: who the pet is, its learned basics, its
// profile editor and the desktop settings that go with it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { actionsTrace } from '../debug/actionsTrace';
import * as m from '../i18n/messages';
import { getLocale } from '../i18n/runtime';
import { CommittedInput, Toggle } from '../kit';
import { hasNativeShell, nativeClient, setWindowFocus } from '../native/client';
import type { Preferences } from '../native/types';
import { reloadPrefs } from '../stores/preferences';
import { useControlPanelPets } from './ControlPanelPets';
import { BASIC_ACTION_KEYS, createdTimeOf, learnedBasicKeys, type LibraryPet } from './petsModel';
import { openDraft, profileToSave, sleepMinutesText, sleepSecondsFromText, type ProfileDraft } from './profileDraft';

export interface PetDetailsPanelProps {
  pet: LibraryPet;
  prefs: Preferences;
  update: (patch: Partial<Preferences>) => void;
  onOpenActionsTab: () => void;
  children?: ReactNode;
}

export function speciesLine(species: string | null, sex: string | null): string {
  const s = (species ?? '').trim();
  const speciesText = s === 'cat' ? m.cloud_pets_species_cat() : s === 'dog' ? m.cloud_pets_species_dog() : s;
  const x = (sex ?? '').trim().toLowerCase();
  const sexText = x === 'male' ? m.settings_pets_sex_male() : x === 'female' ? m.settings_pets_sex_female() : '';
  return [speciesText, sexText].filter(Boolean).join(' · ');
}

export function PetDetailsPanel({ pet, prefs, update, onOpenActionsTab, children }: PetDetailsPanelProps) {
  const model = useControlPanelPets();
  const [draft, setDraft] = useState<ProfileDraft | null>(null);
  const [saving, setSaving] = useState(false);
  const locked = model.adoptionStatusFor(pet) === 'locked';
  const catalogOnly = !pet.local;
  const learned = learnedBasicKeys(model.installedClipKeysFor(pet)).length;

  const save = async () => {
    if (saving || !draft) return;
    const profile = profileToSave(pet, draft);
    if (!profile) return;
    setSaving(true);
    try {
      await nativeClient().updatePetProfile(profile);
      void model.refresh();
      await reloadPrefs();
      setDraft(null);
    } catch (error) {
      console.error('Saving the profile failed', error);
    } finally {
      setSaving(false);
    }
  };

  const editor = draft ? (
    <ProfileEditor draft={draft} saving={saving} onChange={setDraft} onCancel={() => setDraft(null)} onSave={() => void save()} />
  ) : null;

  if (locked) {
    return (
      <div className="pet-details is-locked" data-testid="pet-details">
        {children}
        {editor}
      </div>
    );
  }
  const created = createdTimeOf(pet);
  const line = speciesLine(pet.species, pet.sex);
  const since =
    pet.local && created > 0
      ? new Intl.DateTimeFormat(getLocale(), { dateStyle: 'medium' }).format(new Date(created))
      : null;
  return (
    <div className="pet-details" data-testid="pet-details">
      <section className="pet-details-card">
        <div className="pet-details-name-row">
          <h3>{pet.name}</h3>
          <button
            type="button"
            className="control-panel-section-action"
            disabled={saving || catalogOnly}
            onClick={() => setDraft(openDraft(pet, pet.name))}
          >
            {m.settings_pets_edit_profile()}
          </button>
        </div>
        {line ? <p className="pet-details-species">{line}</p> : null}
        {since ? (
          <p className="pet-details-since">
            {model.isPublic(pet) ? m.settings_pets_adopted_on_public({ date: since }) : m.settings_pets_adopted_on({ date: since })}
          </p>
        ) : null}
        <p className="pet-details-learned">
          {m.settings_pets_actions_learned({ count: `${learned}/${BASIC_ACTION_KEYS.length}` })}
          <button
            type="button"
            className="control-panel-soft-btn is-accent"
            onClick={() => {
              actionsTrace('pet-details Actions link click', { petId: pet.id });
              onOpenActionsTab();
            }}
          >
            {m.settings_tab_actions()} ›
          </button>
        </p>
        {children}
      </section>
      <section className="pet-details-card pet-details-settings">
        <Row label={m.settings_pets_visibility()}>
          <Toggle
            checked={prefs.petVisible}
            label={m.settings_pets_visibility()}
            onChange={(visible) => {
              nativeClient()
                .setPetVisible(visible)
                .then(() => (hasNativeShell() ? setWindowFocus() : undefined))
                .catch((error) => console.error('Changing the visibility failed', error));
            }}
          />
        </Row>
        <Row label={m.menu_scale()}>
          <input
            type="range"
            className="pet-details-scale"
            min={0.5}
            max={1.5}
            step={0.02}
            value={prefs.scale}
            aria-label={m.scale_slider_aria()}
            onChange={(e) => update({ scale: Number(e.target.value) })}
          />
          <span className="pet-details-scale">{Math.round(prefs.scale * 100)}%</span>
        </Row>
        <Row label={m.general_click_through_label()}>
          <Toggle checked={prefs.clickThrough} title={m.general_click_through_toggle()} onChange={(v) => update({ clickThrough: v })} />
        </Row>
        <Row label={m.general_typing_companion_label()}>
          <Toggle
            checked={prefs.typingCompanionEnabled}
            title={m.general_typing_companion_toggle()}
            onChange={(v) => update({ typingCompanionEnabled: v })}
          />
        </Row>
        <Row label={m.general_sleep_label()}>
          <CommittedInput
            value={sleepMinutesText(prefs.sleepAfterSeconds)}
            draftKey="preferences:sleep-input"
            inputMode="decimal"
            aria-label={m.general_sleep_aria()}
            onCommit={(text) => {
              const seconds = sleepSecondsFromText(text);
              if (seconds !== null) update({ sleepAfterSeconds: seconds, sleepUnit: 'minutes' });
            }}
          />
        </Row>
        <Row label={m.general_launch_at_login()}>
          <Toggle checked={prefs.launchAtLogin} title={m.general_launch_toggle()} onChange={(v) => update({ launchAtLogin: v })} />
        </Row>
      </section>
      {editor}
    </div>
  );
}

function Row({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="pet-details-row">
      <span className="pet-details-label">{label}</span>
      {children}
    </div>
  );
}

function ProfileEditor({
  draft,
  saving,
  onChange,
  onCancel,
  onSave,
}: {
  draft: ProfileDraft;
  saving: boolean;
  onChange: (draft: ProfileDraft) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => dialog.current?.focus(), []);
  return (
    <div className="pet-profile-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onCancel()}>
      <div
        className="pet-profile-dialog"
        role="dialog"
        aria-modal="true"
        aria-label={m.settings_pets_edit_profile()}
        tabIndex={-1}
        ref={dialog}
        onKeyDown={(e) => e.key === 'Escape' && onCancel()}
      >
        <h3>{m.settings_pets_edit_profile()}</h3>
        <label>
          {m.settings_pets_adopt_name_label()}
          <input
            type="text"
            className="control-panel-input"
            maxLength={40}
            value={draft.name}
            aria-label={m.settings_pets_name_aria({ name: draft.name })}
            onChange={(e) => onChange({ ...draft, name: e.target.value })}
          />
        </label>
        <label>
          {m.settings_pets_profile_species()}
          <select value={draft.species} onChange={(e) => onChange({ ...draft, species: e.target.value as 'cat' | 'dog' })}>
            <option value="cat">{m.cloud_pets_species_cat()}</option>
            <option value="dog">{m.cloud_pets_species_dog()}</option>
          </select>
        </label>
        <label>
          {m.settings_pets_profile_sex()}
          <select value={draft.sex} onChange={(e) => onChange({ ...draft, sex: e.target.value as ProfileDraft['sex'] })}>
            <option value="">{m.settings_pets_profile_sex_unset()}</option>
            <option value="male">{m.settings_pets_sex_male()}</option>
            <option value="female">{m.settings_pets_sex_female()}</option>
          </select>
        </label>
        <label>
          {m.settings_pets_profile_since()}
          <input type="date" className="control-panel-input" value={draft.sinceDate} onChange={(e) => onChange({ ...draft, sinceDate: e.target.value })} />
        </label>
        <div className="pet-profile-buttons">
          <button type="button" className="control-panel-soft-btn" disabled={saving} onClick={onCancel}>
            {m.task_picker_cancel()}
          </button>
          <button type="button" className="control-panel-soft-btn is-filled" disabled={saving} onClick={onSave}>
            {m.tasks_edit_save()}
          </button>
        </div>
      </div>
    </div>
  );
}
