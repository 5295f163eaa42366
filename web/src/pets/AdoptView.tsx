// The adopt view inside the pet details panel: bring a listed pet home.
import { useState } from 'react';
import * as m from '../i18n/messages';
import { setTextDraft, useControlPanelSession } from '../stores/controlPanelSession';
import { useControlPanelPets } from './ControlPanelPets';
import { fallbackName, type LibraryPet } from './petsModel';

export const ADOPT_NAME_MAX = 40;

export function defaultAdoptName(pet: LibraryPet): string {
  return pet.name.trim() || fallbackName(pet.species, pet.breed);
}

function draftKey(petId: string): string {
  return `adopt-name:${petId}`;
}

export function AdoptView({ pet, onAdopt }: { pet: LibraryPet; onAdopt: (name: string) => void }) {
  const model = useControlPanelPets();
  const drafts = useControlPanelSession((s) => s.textDrafts);
  const [submitted, setSubmitted] = useState(false);
  const learning = model.learningFor(pet);
  const status = model.adoptionStatusFor(pet);
  const isPublic = model.isPublic(pet);
  const error = model.adoptErrorFor(pet.id);

  if (model.isAdopting(pet)) {
    return <p className="adopt-busy" role="status">{isPublic ? m.settings_pets_adopting_public() : m.settings_pets_adopting()}</p>;
  }
  if (learning?.phase === 'failed') {
    return (
      <div className="adopt-failed">
        <p>{m.settings_pets_adopt_failed({ error: learning.error ?? '' })}</p>
        <button type="button" className="control-panel-section-action" onClick={() => void model.retryLearning(pet.id)}>
          {m.settings_pets_adopt_retry()}
        </button>
      </div>
    );
  }
  if (learning?.phase === 'running' || learning?.phase === 'waiting-generation') return null;
  if (status !== 'locked') return null;

  const errorLine = error ? <p className="adopt-error" role="alert">{m.settings_pets_adopt_failed({ error })}</p> : null;
  const submit = (name: string) => {
    if (submitted && model.isAdopting(pet)) return;
    setSubmitted(true);
    onAdopt(name.trim() || defaultAdoptName(pet));
  };

  if (!isPublic) {
    return (
      <form className="adopt-form" onSubmit={(e) => { e.preventDefault(); submit(pet.name); }}>
        <p className="adopt-name">{pet.name}</p>
        {errorLine}
        <button type="submit" className="control-panel-soft-btn is-filled">{m.settings_pets_bring_home()}</button>
      </form>
    );
  }
  const key = draftKey(pet.id);
  const draft = drafts[key] ?? defaultAdoptName(pet);
  const setDraft = (text: string) => setTextDraft(key, text);
  const dropDraft = () => setTextDraft(key, null);
  return (
    <form
      className="adopt-form"
      onSubmit={(e) => {
        e.preventDefault();
        submit(draft);
        dropDraft();
      }}
    >
      <label>
        {m.settings_pets_adopt_intro()} {m.settings_pets_adopt_name_label()}
        <input
          type="text"
          className="control-panel-input"
          maxLength={ADOPT_NAME_MAX}
          value={draft}
          aria-label={m.settings_pets_name_aria({ name: draft })}
          onChange={(e) => setDraft(e.target.value)}
        />
      </label>
      {errorLine}
      <button type="submit" className="control-panel-soft-btn is-filled">{m.settings_pets_bring_home()}</button>
    </form>
  );
}
