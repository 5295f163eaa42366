// The actions tab: the focused pet's actions in their groups, what each has learned or
// is learning, a preview of the selected one and the controls that teach it.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useAccountCreditsContext } from '../account/credits';
import { PetActionMenu, ClipToolNoticeLine, type TeachMode } from '../clipTools/PetActionMenu';
import { usePetActionMenu } from '../clipTools/usePetActionMenu';
import type { ActionsTabProps } from '../controlPanel/tabProps';
import { makerToolUrl } from '../defaults/webOrigin';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { cx, useScrollMemory } from '../kit';
import { nativeClient } from '../native/client';
import type { ActionState, CatalogAction, LocalActionClip, LocalActionSource } from '../native/types';
import { useBasicsLearning } from '../pets/basicsLearning';
import { AdoptView } from '../pets/AdoptView';
import { useControlPanelPets } from '../pets/ControlPanelPets';
import { PetAvatar } from '../pets/PetAvatar';
import { type LibraryPet } from '../pets/petsModel';
import { useAccountStore } from '../stores/account';
import { isBusyPhase, phaseOf } from '../stores/actionRowView';
import { actionStateKey, useActionStates } from '../stores/actionStates';
import { catalogActionsKey, refreshCatalogActions, useCatalogActions } from '../stores/catalogActions';
import { setSelectedClip, useControlPanelSession } from '../stores/controlPanelSession';
import { refreshSources, useLocalClips } from '../stores/localClips';
import { actionGroups, actionLabel, catalogKeys, catalogUserId, isAdminAccount, isExtendedLocked, petCatalog } from './actionsModel';
import { resolveSelection, selectionPetKey } from './actionSelection';
import { ActionRow } from './ActionRow';
import { LearningSteps } from './LearningSteps';
import { TeachPanel } from './TeachPanel';
import { TeachPipelineFooter } from './teach/TeachPipelineFooter';
import { useTeachController } from './teach/teachController';
import './actions.css';

const NO_CLIPS: LocalActionClip[] = [];
const NO_SOURCES: LocalActionSource[] = [];
const NO_ACTIONS: CatalogAction[] = [];

function trimmed(value: string | null | undefined): string {
  return (value ?? '').trim();
}

/** The installed pet's name, else the name the user gave it, else the list's. */
export function displayNameOf(pet: LibraryPet, displayNames: Record<string, string> | undefined): string {
  return trimmed(pet.local?.name) || trimmed(displayNames?.[pet.id]) || trimmed(pet.listEntry?.name) || trimmed(pet.name);
}

function feedbackText(feedback: string): string {
  if (feedback === 'updated') return m.settings_pets_refresh_updated();
  if (feedback === 'partial') return m.settings_pets_refresh_partial();
  if (feedback === 'failed') return m.settings_pets_refresh_failed();
  return m.settings_pets_refresh_up_to_date();
}

function openServicePage(url: string): void {
  nativeClient()
    .openUrl(url)
    .catch((error) => console.error('Opening the page failed', error));
}

export function ActionsTab({ prefs, update, active, focusClip }: ActionsTabProps) {
  const language = useLocale();
  const model = useControlPanelPets();
  const petId = model.activePetId ?? (trimmed(prefs.activePetId) || null);
  const pet = petId ? (model.pets.find((p) => p.id === petId) ?? null) : null;
  const name = pet ? displayNameOf(pet, prefs.petDisplayNames) : '';
  const entry = pet?.listEntry ?? null;
  const account = useAccountStore((s) => s.state);
  const isAdmin = isAdminAccount(account);
  const signedIn = account.status === 'signedIn';
  const credits = useAccountCreditsContext().view;
  const balance = credits.kind === 'ready' ? credits.balance : null;

  const userId = catalogUserId(account);
  const catalogEntry = useCatalogActions((s) => (userId && petId ? s.byKey[catalogActionsKey(userId, petId)] : undefined));
  const bySpecies = useCatalogActions((s) => s.bySpecies);
  const catalog = useMemo(
    () =>
      petCatalog(entry, account, catalogEntry?.snapshot?.actions ?? null, (species) => bySpecies[species.toLowerCase()] ?? NO_ACTIONS, pet?.species ?? null),
    [entry, account, catalogEntry, bySpecies, pet?.species],
  );
  const catalogError = entry?.isPrivate === true && userId ? (catalogEntry?.error ?? null) : null;
  // Teach is offered only for what the pet's own catalog holds: the native
  // side refuses a key of the species' catalog that is not in it.
  const teachableCatalogKeys = useMemo(() => catalogKeys(catalogEntry?.snapshot?.actions ?? NO_ACTIONS), [catalogEntry]);
  const retryCatalog = useCallback(() => {
    if (userId && petId) void refreshCatalogActions({ accountUserId: userId, petId, isCurrent: () => true });
  }, [userId, petId]);
  const catalogAsked = useRef(new Set<string>());
  useEffect(() => {
    if (!userId || !petId || entry?.isPrivate !== true || catalogEntry?.snapshot || catalogEntry?.loading) return;
    const key = catalogActionsKey(userId, petId);
    if (catalogAsked.current.has(key)) return;
    catalogAsked.current.add(key);
    void refreshCatalogActions({ accountUserId: userId, petId, isCurrent: () => true });
  }, [userId, petId, entry?.isPrivate, catalogEntry]);

  const clips = useLocalClips((s) => (petId ? s.clipsByPet[petId] : undefined) ?? NO_CLIPS);
  const sources = useLocalClips((s) => (petId ? s.sourcesByPet[petId] : undefined) ?? NO_SOURCES);
  const sourcesLoaded = useLocalClips((s) => (petId ? s.sourcesByPet[petId] !== undefined : true));
  const installedKeys = useMemo(() => clips.map((clip) => clip.clipKey), [clips]);
  const byKey = useActionStates((s) => s.byKey);
  const stateKeys = useMemo(() => {
    if (!petId) return [];
    return Object.values(byKey)
      .filter((state) => state.petId === petId)
      .map((state) => state.actionKey);
  }, [byKey, petId]);
  const learning = useBasicsLearning((s) => (petId ? (s.learning[petId] ?? null) : null));
  const learningRunning = learning?.phase === 'running';

  const groups = useMemo(
    () => (petId ? actionGroups({ catalogKeys: catalogKeys(catalog), installedKeys, stateKeys }) : []),
    [petId, catalog, installedKeys, stateKeys],
  );
  const keys = useMemo(() => groups.flatMap((group) => group.keys), [groups]);

  // Selection: remembered per pet; a focus request applies once per (pet, key, nonce).
  const petKey = selectionPetKey(petId);
  const stored = useControlPanelSession((s) => s.selectedClips[petKey] ?? null);
  const applied = useRef(new Set<string>());
  const resolved = resolveSelection({ keys, current: stored, focus: focusClip, petKey, applied: applied.current });
  const automatic = learningRunning && learning?.autoMode && learning.currentClipKey && keys.includes(learning.currentClipKey) ? learning.currentClipKey : null;
  const selected = automatic ?? resolved.key;
  useEffect(() => {
    if (resolved.appliedFocus) applied.current.add(resolved.appliedFocus);
    if (selected !== null && selected !== stored) setSelectedClip(petId, selected);
  }, [resolved.appliedFocus, selected, stored, petId]);

  const teach = useTeachController(petId, selected);
  const { resetPaymentHint, reconcilePaymentHintFromBalance, reload } = teach;
  useEffect(() => {
    resetPaymentHint();
  }, [selected, resetPaymentHint]);
  useEffect(() => {
    if (balance !== null) reconcilePaymentHintFromBalance(balance);
  }, [balance, reconcilePaymentHintFromBalance]);
  useEffect(() => {
    if (petId && !sourcesLoaded) refreshSources(petId).catch(() => undefined);
  }, [petId, sourcesLoaded]);

  const modelRefresh = model.refresh;
  const onBoardChange = useCallback(() => {
    void modelRefresh().then(() => reload());
  }, [modelRefresh, reload]);
  const menu = usePetActionMenu(petId, isAdmin, onBoardChange);
  const [teachMode, setTeachMode] = useState<TeachMode>('real');
  const listScroll = useScrollMemory(`actions:${petKey}:list`);

  const label = useCallback((key: string) => actionLabel(key, catalog, language), [catalog, language]);
  const petName = useCallback(
    (id: string) => trimmed(model.pets.find((p) => p.id === id)?.name) || trimmed(prefs.petDisplayNames?.[id]) || id,
    [model.pets, prefs.petDisplayNames],
  );
  const stateOf = (key: string): ActionState | undefined => (petId ? byKey[actionStateKey(petId, key)] : undefined);

  const heading = (
    <div className="actions-heading">
      {pet ? <Thumbnail name={name} image={model.avatarFor(pet)} /> : null}
      <h2 className="actions-heading__title">
        {pet ? <span className="actions-heading__name">{name}</span> : null}
        <span className="actions-heading__label">{m.settings_section_actions()}</span>
      </h2>
      <ClipToolNoticeLine menu={menu} />
      <div className="actions-heading__buttons">
        {model.refreshFeedback ? (
          <span className="actions-heading__feedback" role="status">
            {feedbackText(model.refreshFeedback)}
          </span>
        ) : null}
        <button type="button" className="control-panel-section-action" onClick={() => openServicePage(makerToolUrl())}>
          {m.settings_pets_bring_own_action()}
        </button>
        <button
          type="button"
          className={'control-panel-section-action'}
          disabled={model.loading || model.refreshing}
          onClick={() => {
            model.clearRefreshFeedback();
            void model.refresh();
          }}
        >
          <RefreshIcon spinning={model.loading || model.refreshing} />
          {m.settings_pets_refresh()}
        </button>
      </div>
    </div>
  );

  let body;
  if (pet && model.isAdopting(pet)) {
    body = (
      <p className="actions-busy" role="status">
        {model.isPublic(pet) ? m.settings_pets_adopting_public() : m.settings_pets_adopting()}
      </p>
    );
  } else if (pet && learning && learningRunning) {
    body = <LearningSteps name={name} learning={learning} label={label} />;
  } else {
    const notice = !pet
      ? m.settings_actions_select_pet()
      : learning?.error
        ? m.settings_pets_adopt_failed({ error: learning.error })
        : teach.error;
    const selectedKey = selected;
    const selectedState = selectedKey ? stateOf(selectedKey) : undefined;
    const locked = selectedKey ? isExtendedLocked(selectedKey, installedKeys) : false;
    const pending = selectedKey !== null && teach.teachPending === selectedKey;
    body = (
      <div className="control-panel-card actions-card">
        {notice ? (
          <p className={cx('actions-notice', pet && 'is-error')} role={pet ? 'alert' : undefined}>
            {notice}
          </p>
        ) : null}
        {catalogError ? (
          <div className="actions-notice-row">
            <p className="actions-notice is-error">{catalogError}</p>
            <button type="button" className="control-panel-section-action" onClick={() => void model.refresh()}>
              {m.settings_pets_adopt_retry()}
            </button>
          </div>
        ) : null}
        {pet && petId && learning?.phase === 'failed' ? (
          <button type="button" className="control-panel-section-action" onClick={() => void model.retryLearning(petId)}>
            {m.settings_pets_adopt_retry()}
          </button>
        ) : null}
        {pet && !pet.local ? (
          <AdoptView
            pet={pet}
            onAdopt={(chosen) => {
              update({ petDisplayNames: { ...(prefs.petDisplayNames ?? {}), [pet.id]: chosen } });
              void model.adopt(pet.id, chosen);
            }}
          />
        ) : pet && petId && keys.length > 0 ? (
          <div className="actions-split">
            <div className="actions-list" role="group" aria-label={m.settings_actions_list_aria()} ref={listScroll}>
              {groups.map((group) => (
                <section key={group.id} className="actions-group" aria-labelledby={`desktop-action-group-${group.id}`}>
                  <h3 className="actions-group__title" id={`desktop-action-group-${group.id}`}>
                    {group.id === 'basic' ? m.settings_actions_category_basic() : m.settings_actions_category_extended()}
                  </h3>
                  <ul className="actions-group__rows">
                    {group.keys.map((key) => (
                      <li key={key}>
                        <ActionRow
                          petId={petId}
                          actionKey={key}
                          label={label(key)}
                          selected={key === selectedKey}
                          installed={installedKeys.includes(key)}
                          pendingKey={teach.teachPending}
                          learning={learning}
                          onSelect={() => setSelectedClip(petId, key)}
                        />
                      </li>
                    ))}
                  </ul>
                </section>
              ))}
            </div>
            <section className="actions-preview" aria-labelledby="actions-preview-title">
              <header className="actions-preview__header">
                <div className="actions-preview__titles">
                  <span className="actions-preview__kicker">{m.settings_actions_preview()}</span>
                  <h3 className="actions-preview__title" id="actions-preview-title">
                    {selectedKey ? label(selectedKey) : '—'}
                  </h3>
                </div>
                {selectedKey ? (
                  <PetActionMenu
                    clipKey={selectedKey}
                    menu={menu}
                    blocked={learningRunning}
                    hasLocalClip={installedKeys.includes(selectedKey) || phaseOf(selectedState) === 'ready'}
                    localRawMp4={sources.some((source) => source.clipKey === selectedKey && trimmed(source.rawPath) !== '')}
                    isAdmin={isAdmin}
                    generate={{
                      enabled: !isBusyPhase(phaseOf(selectedState)) && !pending && !locked,
                      pendingMode: pending ? teachMode : null,
                      start: (mode) => {
                        setTeachMode(mode);
                        if (mode === 'rekey') void teach.teach(selectedKey, { rekey: true });
                        else void teach.teach(selectedKey, { mode, forceNew: mode === 'real' });
                      },
                    }}
                  />
                ) : null}
              </header>
              <div className="actions-preview__body">
                {selectedKey ? (
                  <TeachPanel
                    petId={petId}
                    pet={pet}
                    actionKey={selectedKey}
                    label={label(selectedKey)}
                    catalog={catalog}
                    teachableCatalogKeys={teachableCatalogKeys}
                    clips={clips}
                    sources={sources}
                    installedKeys={installedKeys}
                    learning={learning}
                    teach={teach}
                    signedIn={signedIn}
                    balance={balance}
                    active={active}
                    onTeach={() => {
                      setTeachMode('real');
                      void teach.teach(selectedKey);
                    }}
                    catalogError={catalogError}
                    onRetryCatalog={retryCatalog}
                  />
                ) : (
                  <p className="actions-hint">{m.settings_actions_preview_empty()}</p>
                )}
              </div>
              {selectedKey ? (
                <footer className="actions-preview__footer">
                  <TeachPipelineFooter
                    isAdmin={isAdmin}
                    state={selectedState}
                    pending={pending}
                    petId={petId}
                    actionKey={selectedKey}
                    petName={petName}
                    actionLabel={label}
                  />
                </footer>
              ) : null}
            </section>
          </div>
        ) : null}
      </div>
    );
  }

  return (
    <div className="control-panel-tab-body actions-tab" data-testid="tab-actions">
      {heading}
      {body}
    </div>
  );
}

function Thumbnail({ name, image }: { name: string; image: string | null }) {
  const model = useControlPanelPets();
  return (
    <PetAvatar
      image={image}
      name={name}
      alt={m.pets_avatar_aria({ name })}
      retry={model.imageRetry}
      imageClass="actions-heading__thumb"
      initialClass="actions-heading__thumb is-initial"
    />
  );
}

function RefreshIcon({ spinning }: { spinning: boolean }) {
  return (
    <svg className={spinning ? 'control-panel-section-action__icon is-spinning' : 'control-panel-section-action__icon'} viewBox="0 0 16 16" aria-hidden="true" focusable="false">
      <path d="M13.5 8a5.5 5.5 0 1 1-1.6-3.9M13.5 2.5v3h-3" fill="none" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
