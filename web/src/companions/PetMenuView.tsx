// The pet menu window: search, control panel, actions, hide-and-seek, make-your-own,
// scale, hide, screenshot, exit. The native side places the window; this page sizes
// it to its content and shows it.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import { makerToolUrl } from '../defaults/webOrigin';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { hasNativeShell, nativeClient, onNativeEvent, onWindowBlur, setWindowFocus } from '../native/client';
import { menuItemCount, type ActionItem } from './menuGroups';
import { PetMenuModel, createPetMenuStore } from './petMenuModel';
import { submenuPlacement } from './submenuPlacement';
import { elementsShape, shellWindowShape } from '../native/windowShape';
import './companions.css';

const MENU_RADIUS = 10;

function SearchIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden="true">
      <circle cx="7" cy="7" r="5" fill="none" stroke="currentColor" strokeWidth="2" />
      <path d="M11 11l3.5 3.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export function PetMenuView() {
  useLocale();
  const client = useMemo(() => nativeClient(), []);
  const store = useMemo(() => createPetMenuStore(), []);
  const model = useMemo(() => new PetMenuModel(store, client), [store, client]);
  const state = store();
  const [actionsOpen, setActionsOpen] = useState(false);
  const contentRef = useRef<HTMLDivElement | null>(null);
  const submenuRef = useRef<HTMLDivElement | null>(null);
  const count = menuItemCount(state.groups);

  useEffect(() => {
    // Outside the shell there is no pet to list.
    if (!hasNativeShell()) return undefined;
    void model.load();
    const stops = [
      onNativeEvent('pet-selection-changed', () => void model.load()),
      onNativeEvent('pet-menu-open', () => {
        setActionsOpen(false);
        model.opened(Date.now());
      }),
      onWindowBlur(() => model.requestClose(Date.now())),
    ];
    return () => stops.forEach((stop) => stop());
  }, [model]);

  // Size the window to the content, then show it (unless superseded meanwhile). Each open
  // reads the groups again: sized for the empty groups of the read, the window would
  // show with its last items cut off until the read ends.
  const reveal = useRef(0);
  useEffect(() => {
    reveal.current += 1;
    if (!state.open || state.loading) return;
    const mine = reveal.current;
    client
      .resizePetMenu(count === 0 ? 1 : count, state.groups.hideSeekVisible)
      .then(() => (mine === reveal.current ? client.revealPetMenu() : undefined))
      .catch((error) => console.error(error));
  }, [client, state.open, state.loading, state.openCount, count, state.groups.hideSeekVisible]);

  // Escape arrives wherever the focus is (the document body right after opening), so
  // it is heard on the window; the search field keeps its other keys to itself.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') model.close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [model]);

  // The submenu stays inside the window (which is resized after it opens), scrolling when longer.
  useLayoutEffect(() => {
    const submenu = submenuRef.current;
    if (!actionsOpen || !submenu) return undefined;
    const place = () => {
      const trigger = submenu.parentElement!.getBoundingClientRect();
      const placed = submenuPlacement(trigger.top, submenu.scrollHeight, window.innerHeight);
      submenu.style.maxHeight = `${placed.maxHeight}px`;
      submenu.style.top = `${placed.top - trigger.top}px`;
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [actionsOpen, state.groups]);

  // On a desktop without a compositor the window is cut to the menu and its open submenu.
  const shape = useMemo(() => shellWindowShape(), []);
  useLayoutEffect(() => {
    if (!state.open || !hasNativeShell()) return undefined;
    const cut = () => shape.update(elementsShape([contentRef.current, submenuRef.current], MENU_RADIUS));
    cut();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(cut) : null;
    for (const element of [contentRef.current, submenuRef.current]) if (element) observer?.observe(element);
    window.addEventListener('resize', cut);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', cut);
    };
  }, [shape, state.open, actionsOpen, state.groups]);

  const close = () => model.requestClose(Date.now());
  const play = (item: ActionItem) => {
    if (item.learned) model.choose(() => client.playPetAction(item.clipKey, state.petId, state.selectionRevision));
    else model.choose(() => client.openControlPanelWindow('actions', item.clipKey));
  };
  const submitSearch = (event: FormEvent) => {
    event.preventDefault();
    const query = state.search.trim();
    if (!query) return;
    model.choose(() => client.searchWeb(query, ''));
  };
  const { basic, extended, hideSeekVisible } = state.groups;
  const noActions = basic.length === 0 && extended.length === 0;

  return (
    <div
      className="companion-root pet-menu-root"
      data-testid="route-pet-menu"
      aria-label={m.menu_window_aria()}
      onPointerDown={(event) => {
        if (!contentRef.current?.contains(event.target as Node)) close();
      }}
    >
      <div
        className="pet-menu"
        ref={contentRef}
        onPointerDown={() => setWindowFocus().catch(() => {})}
      >
        <form className="pet-menu-search" onSubmit={submitSearch}>
          <input
            className="pet-menu-search-field"
            type="text"
            value={state.search}
            placeholder={m.menu_search_placeholder()}
            aria-label={m.menu_search_aria()}
            onChange={(event) => store.setState({ search: event.target.value })}
            onKeyDown={(event) => {
              if (event.key !== 'Escape') event.stopPropagation();
            }}
          />
          <button className="pet-menu-search-submit" type="submit" aria-label={m.menu_search_submit()} title={m.menu_search_submit()}>
            <SearchIcon />
          </button>
        </form>
        {/* The search field stands before the menu: a menu holds only items, groups and separators. */}
        <div className="pet-menu-items" role="menu" aria-label={m.menu_window_aria()}>
          <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.openControlPanelWindow('pets'))}>
            {m.menu_control_panel()}
          </button>
          <div className="pet-menu-sub" onPointerEnter={() => !noActions && setActionsOpen(true)} onPointerLeave={() => setActionsOpen(false)}>
            <button
              className="pet-menu-item pet-menu-item--submenu"
              role="menuitem"
              type="button"
              aria-haspopup="menu"
              aria-expanded={actionsOpen}
              disabled={noActions}
              onClick={() => setActionsOpen((open) => !open)}
            >
              {m.menu_actions()}
              <span className="pet-menu-chevron" aria-hidden="true">
                ›
              </span>
            </button>
            {actionsOpen && !noActions ? (
              <div className="pet-menu pet-menu-submenu" role="menu" data-testid="pet-menu-actions" ref={submenuRef}>
                {basic.map((item) => (
                  <button
                    key={item.clipKey}
                    className={item.learned ? 'pet-menu-item' : 'pet-menu-item pet-menu-item--unlearned'}
                    role="menuitem"
                    type="button"
                    data-clip-key={item.clipKey}
                    onClick={() => play(item)}
                  >
                    <span>{item.label}</span>
                    {item.learned ? null : <span className="pet-menu-hint">{m.menu_action_teach()}</span>}
                  </button>
                ))}
                {extended.length > 0 ? <div className="pet-menu-separator" role="separator" /> : null}
                {extended.map((item) => (
                  <button key={item.clipKey} className="pet-menu-item" role="menuitem" type="button" data-clip-key={item.clipKey} onClick={() => play(item)}>
                    {item.label}
                  </button>
                ))}
              </div>
            ) : null}
          </div>
          {hideSeekVisible ? (
            <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.beginHideSeek())}>
              {m.menu_hide_seek_game()}
            </button>
          ) : null}
          <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.openUrl(makerToolUrl()))}>
            {m.menu_customize()}
          </button>
          <button
            className="pet-menu-item"
            role="menuitem"
            type="button"
            onClick={() => {
              store.setState({ open: false });
              client.showScalePanel().catch((error) => console.error(error));
            }}
          >
            {m.menu_scale_label()}
          </button>
          <div className="pet-menu-separator" role="separator" />
          <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.setPetVisible(false))}>
            {m.menu_hide_pet()}
          </button>
          <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.triggerScreenshot())}>
            {m.menu_screenshot()}
          </button>
          <button className="pet-menu-item" role="menuitem" type="button" onClick={() => model.choose(() => client.requestPetExit())}>
            {m.menu_exit()}
          </button>
        </div>
      </div>
    </div>
  );
}
