import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { getQueryClient } from '../app/queryClient';
import { installFakeIpc, type FakeIpc, type Handler } from '../testing/fakeIpc';
import { resetStores } from '../testing/resetStores';
import { settle } from '../testing/settle';
import { ClipToolNoticeLine, PetActionMenu, type TeachMode } from './PetActionMenu';
import {
  clipToolErrorMessage,
  clipToolNoticeText,
  finishedClips,
  rawDownloadChoice,
  usePetActionMenu,
  type PetActionMenuRow,
} from './usePetActionMenu';

const PET = '0f8fad5b-d9cb-469f-a165-70867728950e';

function row(clipKey: string, fields: Partial<PetActionMenuRow> = {}): PetActionMenuRow {
  return {
    clipKey,
    status: 'ready',
    canRegenerate: true,
    canDelete: true,
    mp4Url: null,
    mp4FileName: null,
    webmUrl: null,
    webmFileName: null,
    rawUrl: null,
    rawFileName: null,
    ...fields,
  };
}

beforeEach(() => resetStores());
afterEach(() => {
  cleanup();
  getQueryClient().clear();
  vi.useRealTimers();
});

describe('clip tool rules', () => {
  it('raw download choice prefers the raw video, then the MP4', () => {
    expect(rawDownloadChoice(row('a', { rawUrl: 'https://r', rawFileName: 'r.mp4', mp4Url: 'https://m', mp4FileName: 'm.mp4' }))).toEqual({
      url: 'https://r',
      fileName: 'r.mp4',
    });
    expect(rawDownloadChoice(row('a', { rawUrl: 'https://r', rawFileName: '', mp4Url: 'https://m', mp4FileName: 'm.mp4' }))).toEqual({
      url: 'https://m',
      fileName: 'm.mp4',
    });
    expect(rawDownloadChoice(row('a', { mp4Url: 'https://m' }))).toBeNull();
    expect(rawDownloadChoice(null)).toBeNull();
  });

  it.each<[unknown, string]>([
    ['plain text', 'plain text'],
    [new Error('boom'), 'boom'],
    [{ kind: 'http', status: 500 }, 'http (HTTP 500)'],
    [{ kind: 'notSignedIn' }, 'notSignedIn'],
    [42, '42'],
  ])('error message of %o', (error, text) => {
    expect(clipToolErrorMessage(error)).toBe(text);
  });

  it('finished work is what was busy and is not any more', () => {
    const before = [row('a', { status: 'running' }), row('b', { status: 'queued' }), row('c')];
    expect(finishedClips(null, before)).toEqual([]);
    expect(finishedClips(before, [row('a'), row('b', { status: 'processing' }), row('c')])).toEqual(['a']);
    expect(finishedClips(before, [row('c')])).toEqual(['a', 'b']);
  });

  it.each([
    [{ kind: 'saved', fileName: 'clip.mp4' } as const, 'Saved: clip.mp4'],
    [{ kind: 'error', message: 'x' } as const, 'Failed: x'],
    [{ kind: 'queued', op: 'delete' } as const, 'Action deleted'],
    [{ kind: 'queued', op: 'mock' } as const, 'Mock action generation queued'],
    [{ kind: 'queued', op: 'regenerate' } as const, 'Action regeneration queued'],
    [null, ''],
  ])('notice %o', (notice, text) => {
    expect(clipToolNoticeText(notice)).toBe(text);
  });
});

interface HarnessProps {
  isAdmin: boolean;
  blocked?: boolean;
  hasLocalClip?: boolean;
  localRawMp4?: boolean;
  onBoardChange?: () => void;
  started?: TeachMode[];
}

function Harness({ isAdmin, blocked = false, hasLocalClip = true, localRawMp4 = false, onBoardChange = () => {}, started = [] }: HarnessProps) {
  const menu = usePetActionMenu(PET, isAdmin, onBoardChange);
  return (
    <>
      <ClipToolNoticeLine menu={menu} />
      {['tease', 'sit_idle'].map((clipKey) => (
        <div key={clipKey} data-testid={clipKey}>
          <PetActionMenu
            clipKey={clipKey}
            menu={menu}
            blocked={blocked}
            hasLocalClip={hasLocalClip}
            localRawMp4={localRawMp4}
            isAdmin={isAdmin}
            generate={{ enabled: true, pendingMode: null, start: (mode) => started.push(mode) }}
          />
        </div>
      ))}
    </>
  );
}

function show(props: HarnessProps) {
  return render(
    <QueryClientProvider client={getQueryClient()}>
      <Harness {...props} />
    </QueryClientProvider>,
  );
}

function openMenu(clipKey = 'tease') {
  const trigger = screen.getByTestId(clipKey).querySelector('.control-panel-actions-menu-trigger') as HTMLElement;
  fireEvent.click(trigger);
}

function items(): { text: string; disabled: boolean }[] {
  return Array.from(document.querySelectorAll('.pet-menu-item')).map((item) => ({
    text: item.textContent ?? '',
    disabled: (item as HTMLButtonElement).disabled,
  }));
}

const noticeText = () => document.querySelector('.control-panel-actions-section-heading__status')?.textContent ?? '';
const boardCalls = (ipc: FakeIpc) => ipc.calls.filter((c) => c.command === 'pet_action_board').length;

function native(board: () => PetActionMenuRow[], more: Record<string, Handler> = {}): FakeIpc {
  return installFakeIpc({ pet_action_board: () => board(), ...more });
}

describe('PetActionMenu', () => {
  it('a non-administrator sees only Re-key and the board is never fetched', async () => {
    const ipc = native(() => [row('tease')]);
    const started: TeachMode[] = [];
    show({ isAdmin: false, started });
    openMenu();
    await settle();
    expect(items()).toEqual([{ text: 'Re-key', disabled: false }]);
    fireEvent.click(screen.getByText('Re-key'));
    expect(started).toEqual(['rekey']);
    expect(boardCalls(ipc)).toBe(0);
  });

  it('an administrator gets every tool; a running learning run disables teaching and deletion only', async () => {
    native(() => [row('tease', { mp4Url: 'https://m', mp4FileName: 'm.mp4' })]);
    show({ isAdmin: true, blocked: true });
    await settle();
    openMenu();
    await settle();
    expect(items()).toEqual([
      { text: 'Regenerate', disabled: true },
      { text: 'Re-key', disabled: true },
      { text: 'Mock Gen', disabled: true },
      { text: 'Export Raw', disabled: false },
      { text: 'Export ZIP', disabled: false },
      { text: 'Delete Action', disabled: true },
    ]);
    expect(document.querySelector('.is-destructive')?.textContent).toBe('Delete Action');
  });

  it('a busy row polls the board until its work ends, then reloads the tab once', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    let status = 'running';
    const ipc = native(() => [row('tease', { status }), row('sit_idle')]);
    const changes = vi.fn();
    show({ isAdmin: true, onBoardChange: changes });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(boardCalls(ipc)).toBe(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(boardCalls(ipc)).toBe(2);
    expect(changes).not.toHaveBeenCalled();
    status = 'ready';
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4000);
    });
    expect(boardCalls(ipc)).toBe(3);
    expect(changes).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(12000);
    });
    expect(boardCalls(ipc)).toBe(3);
  });

  it('delete without a service copy deletes only locally; a pending delete disables every delete', async () => {
    let finish: (() => void) | null = null;
    const ipc = native(() => [row('tease', { canDelete: false })], {
      delete_local_pet_action: () =>
        new Promise<null>((resolve) => {
          finish = () => resolve(null);
        }),
    });
    const changes = vi.fn();
    show({ isAdmin: true, onBoardChange: changes });
    await settle();
    openMenu();
    fireEvent.click(screen.getByText('Delete Action'));
    await settle();
    openMenu('sit_idle');
    expect(items().find((i) => i.text === 'Delete Action')).toEqual({ text: 'Delete Action', disabled: true });
    fireEvent.click(screen.getByTestId('sit_idle').querySelector('.control-panel-actions-menu-trigger') as HTMLElement);
    openMenu();
    expect(items().find((i) => i.text.includes('Deleting'))).toEqual({ text: 'Deleting…', disabled: true });
    await act(async () => {
      finish?.();
      await Promise.resolve();
    });
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'delete_local_pet_action')[0].args).toEqual({ petId: PET, clipKey: 'tease' });
    expect(ipc.calls.some((c) => c.command === 'pet_action_op')).toBe(false);
    expect(noticeText()).toBe('Action deleted');
    expect(changes).toHaveBeenCalledTimes(1);
  });

  it('a service delete failure is shown, and cleared after 12 s; other notices after 6 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    native(() => [row('tease')], {
      pet_action_op: () => {
        throw { kind: 'http', status: 500 };
      },
      export_local_action_zip: () => '/home/u/Downloads/clip.zip',
    });
    show({ isAdmin: true });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10);
    });
    openMenu();
    await act(async () => {
      fireEvent.click(screen.getByText('Delete Action'));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(noticeText()).toBe('Failed: http (HTTP 500)');
    expect(document.querySelector('.is-error')).not.toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(11_000);
    });
    expect(noticeText()).toBe('Failed: http (HTTP 500)');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1_000);
    });
    expect(noticeText()).toBe('');

    openMenu();
    await act(async () => {
      fireEvent.click(screen.getByText('Export ZIP'));
      await vi.advanceTimersByTimeAsync(10);
    });
    expect(noticeText()).toBe('Saved: clip.zip');
    await act(async () => {
      await vi.advanceTimersByTimeAsync(6_000);
    });
    expect(noticeText()).toBe('');
  });

  it('exports: a cancelled dialog shows nothing; raw export takes the service video when the board offers one', async () => {
    let board = [row('tease')];
    const ipc = native(() => board, {
      export_local_action_raw: () => null,
      download_pet_action_video: () => 'C:\\Users\\u\\Downloads\\clip.mp4',
    });
    show({ isAdmin: true, localRawMp4: true });
    await settle();
    openMenu();
    fireEvent.click(screen.getByText('Export Raw'));
    await settle();
    expect(noticeText()).toBe('');
    expect(ipc.calls.filter((c) => c.command === 'export_local_action_raw')[0].args).toEqual({ petId: PET, clipKey: 'tease' });

    board = [row('tease', { rawUrl: 'https://r/v.mp4', rawFileName: 'v.mp4' })];
    fireEvent.click(screen.getByText('Export Raw'));
    await settle();
    expect(ipc.calls.filter((c) => c.command === 'download_pet_action_video')[0].args).toEqual({
      url: 'https://r/v.mp4',
      fileName: 'v.mp4',
    });
    expect(noticeText()).toBe('Saved: clip.mp4');
  });
});
