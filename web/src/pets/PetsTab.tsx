// The pets tab: a paged grid of every pet the user can have, with the chosen
// pet's details or adoption in the sidebar.
import { useEffect, useMemo, useRef, useState } from 'react';
import './pets.css';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { cx, useScrollMemory } from '../kit';
import { nativeClient } from '../native/client';
import { makerToolUrl } from '../defaults/webOrigin';
import type { PetsTabProps } from '../controlPanel/tabProps';
import { AdoptView } from './AdoptView';
import { useControlPanelPets } from './ControlPanelPets';
import { PetDetailsPanel } from './PetDetailsPanel';
import { PetAvatar } from './PetAvatar';
import { PETS_PER_PAGE, paginationItems, totalPagesFor, type LibraryPet } from './petsModel';

export function PetsTab({ prefs, update, onOpenActionsTab }: PetsTabProps) {
  useLocale();
  const model = useControlPanelPets();
  const [page, setPage] = useState(1);
  const total = totalPagesFor(model.pets.length);
  const active = model.pets.find((pet) => pet.id === model.activePetId) ?? null;
  const scrollRef = useScrollMemory(`pets:${model.activePetId ?? 'none'}:details`);

  useEffect(() => {
    if (page > total) setPage(total);
  }, [page, total]);
  const lastActive = useRef<string | null>(null);
  useEffect(() => {
    if (!model.activePetId || model.activePetId === lastActive.current) return;
    lastActive.current = model.activePetId;
    const index = model.pets.findIndex((pet) => pet.id === model.activePetId);
    if (index >= 0) setPage(Math.floor(index / PETS_PER_PAGE) + 1);
  }, [model.activePetId, model.pets]);
  const learningPhase = active ? model.learningFor(active)?.phase : undefined;
  const lastPhase = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (learningPhase === 'running' && lastPhase.current !== 'running') onOpenActionsTab();
    lastPhase.current = learningPhase;
  }, [learningPhase, onOpenActionsTab]);

  const shown = useMemo(() => model.pets.slice((page - 1) * PETS_PER_PAGE, page * PETS_PER_PAGE), [model.pets, page]);

  if (model.loading) {
    return (
      <div className="control-panel-tab-body pets-tab" data-testid="tab-pets">
        <div className="pets-loading" role="status">
          <span className="pets-spinner" aria-hidden="true" />
          {m.settings_pets_loading()}
        </div>
      </div>
    );
  }

  const adopt = (pet: LibraryPet) => (name: string) => {
    onOpenActionsTab();
    update({ petDisplayNames: { ...(prefs.petDisplayNames ?? {}), [pet.id]: name } });
    void model.adopt(pet.id, name);
  };
  const activeLocked = active ? model.adoptionStatusFor(active) === 'locked' : false;
  const feedback = model.refreshFeedback;

  return (
    <div className="control-panel-tab-body pets-tab" data-testid="tab-pets">
      <div className="pets-header">
        {feedback ? (
          <span className="pets-refresh-feedback" role="status">
            {feedback === 'updated'
              ? m.settings_pets_refresh_updated()
              : feedback === 'partial'
                ? m.settings_pets_refresh_partial()
                : feedback === 'failed'
                  ? m.settings_pets_refresh_failed()
                  : m.settings_pets_refresh_up_to_date()}
          </span>
        ) : null}
        <button
          type="button"
          className="control-panel-section-action"
          onClick={() =>
            void nativeClient()
              .openUrl(makerToolUrl())
              .catch((error) => console.error('Opening the page failed', error))
          }
        >
          {m.settings_pets_bring_own_action()}
        </button>
        <button
          type="button"
          className={cx('control-panel-section-action', 'pets-refresh', model.refreshing && 'is-spinning')}
          disabled={model.loading || model.refreshing}
          onClick={() => {
            model.clearRefreshFeedback();
            void model.refresh();
          }}
        >
          {m.settings_pets_refresh()}
        </button>
      </div>
      <div className="pets-layout">
        <div className="pets-main">
          <div className="pets-grid" role="group" aria-label={m.settings_pets_grid_aria()}>
            {shown.map((pet) => (
              <PetCard key={pet.id} pet={pet} />
            ))}
          </div>
          {model.pets.length > 0 ? <Pagination page={page} total={total} onPage={(p) => setPage(Math.min(total, Math.max(1, p)))} /> : null}
        </div>
        <aside className="pets-sidebar" aria-label={m.settings_pets_details_title()} ref={scrollRef}>
          <h2>{m.settings_pets_details_title()}</h2>
          {model.empty ? (
            <div className="pets-empty">
              <p>{m.settings_pets_empty()}</p>
              {model.signedOut ? (
                <button type="button" className="control-panel-soft-btn is-accent" onClick={() => void model.startLogin()}>
                  {m.account_sign_in()}
                </button>
              ) : null}
            </div>
          ) : active ? (
            <>
              {activeLocked ? (
                <div className="pets-welcome">
                  <h3>{model.isPublic(active) ? m.settings_pets_adopt_welcome_title_public() : m.settings_pets_adopt_welcome_title()}</h3>
                  <p>{model.isPublic(active) ? m.settings_pets_adopt_welcome_body_public() : m.settings_pets_adopt_welcome_body()}</p>
                </div>
              ) : null}
              <PetDetailsPanel pet={active} prefs={prefs} update={update} onOpenActionsTab={onOpenActionsTab}>
                <AdoptView pet={active} onAdopt={adopt(active)} />
              </PetDetailsPanel>
            </>
          ) : (
            <p className="pets-details-empty">{m.settings_pets_details_empty()}</p>
          )}
        </aside>
      </div>
    </div>
  );
}

function PetCard({ pet }: { pet: LibraryPet }) {
  const model = useControlPanelPets();
  const isActive = pet.id === model.activePetId;
  const status = model.adoptionStatusFor(pet);
  const usable = status === 'unlocked' && (pet.local !== null || pet.playable);
  const image = model.avatarFor(pet);
  const name = pet.name.trim() || pet.id;
  const title =
    status === 'locked'
      ? model.isPublic(pet)
        ? m.settings_pets_adopt_locked_title_public()
        : m.settings_pets_adopt_locked_title()
      : usable
        ? isActive
          ? `${name} (${m.pets_in_use()})`
          : name
        : m.settings_pets_catalog_only_title();
  return (
    <button
      type="button"
      className={cx('pet-card', isActive && 'is-selected', isActive && 'is-active', !usable && 'is-catalog-only', status === 'locked' && 'is-locked')}
      aria-pressed={isActive}
      title={title}
      data-pet-id={pet.id}
      onClick={() => void model.select(pet.id)}
    >
      <PetAvatar
        image={image}
        name={pet.name}
        alt={m.pets_avatar_aria({ name })}
        retry={model.imageRetry}
        imageClass="pet-card-avatar"
        initialClass="pet-card-initial"
      />
      {isActive ? <span className="pet-card-check" aria-hidden="true">✓</span> : null}
      <span className="pet-card-name">{name}</span>
    </button>
  );
}

function Pagination({ page, total, onPage }: { page: number; total: number; onPage: (page: number) => void }) {
  return (
    <nav className="pets-pagination" aria-label={m.settings_pets_pagination_aria()}>
      <button type="button" aria-label={m.settings_pets_pagination_prev()} disabled={page <= 1} onClick={() => onPage(page - 1)}>
        ‹
      </button>
      {paginationItems(page, total).map((item, index) =>
        item === 'ellipsis' ? (
          <span key={`e${index}`} className="pets-pagination-gap">
            …
          </span>
        ) : (
          <button
            type="button"
            key={item}
            aria-label={m.settings_pets_pagination_page({ page: item })}
            aria-current={item === page ? 'page' : undefined}
            onClick={() => onPage(item)}
          >
            {item}
          </button>
        ),
      )}
      <button type="button" aria-label={m.settings_pets_pagination_next()} disabled={page >= total} onClick={() => onPage(page + 1)}>
        ›
      </button>
    </nav>
  );
}
