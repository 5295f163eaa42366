// The clip menu's board state for the focused pet: the service's pet action
// board (administrators only), the one pending operation, the export in
// progress and the outcome notice.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState } from 'react';
import { nativeClient } from '../native/client';
import type { JsonObject } from '../native/types';

export interface PetActionMenuRow {
  clipKey: string;
  status: string;
  canRegenerate: boolean;
  canDelete: boolean;
  mp4Url: string | null;
  mp4FileName: string | null;
  webmUrl: string | null;
  webmFileName: string | null;
  rawUrl: string | null;
  rawFileName: string | null;
}

export type PetActionOp = 'delete' | 'regenerate' | 'mock';

export type ClipToolNotice =
  | { kind: 'saved'; fileName: string }
  | { kind: 'error'; message: string }
  | { kind: 'queued'; op: string };

export interface PetActionMenuState {
  rowFor(clipKey: string): PetActionMenuRow | null;
  pendingOpFor(clipKey: string): string | null;
  anyPending: boolean;
  run(clipKey: string, op: PetActionOp): Promise<void>;
  exportRaw(clipKey: string): Promise<void>;
  exportZip(clipKey: string): Promise<void>;
  refresh(): void;
  downloading: string | null;
  notice: ClipToolNotice | null;
  clearNotice(): void;
}

export const BUSY_STATUSES = new Set(['queued', 'running', 'processing']);
export const BOARD_POLL_MS = 4000;
export const ERROR_NOTICE_MS = 12_000;
export const NOTICE_MS = 6000;

export function boardQueryKey(petId: string | null): readonly unknown[] {
  return ['petActionBoard', petId] as const;
}

/** The service's raw video when it names one, else its MP4, else none. */
export function rawDownloadChoice(row: PetActionMenuRow | null): { url: string; fileName: string } | null {
  if (!row) return null;
  if (row.rawUrl && row.rawFileName) return { url: row.rawUrl, fileName: row.rawFileName };
  if (row.mp4Url && row.mp4FileName) return { url: row.mp4Url, fileName: row.mp4FileName };
  return null;
}

/** One line for a failure: a text as it is, an error's message, a ServiceError's kind (and status). */
export function clipToolErrorMessage(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object' && 'kind' in error) {
    const { kind, status } = error as { kind: unknown; status?: unknown };
    return status !== undefined && status !== null ? `${String(kind)} (HTTP ${String(status)})` : String(kind);
  }
  return String(error);
}

/** The clip keys that were busy before and are not any more. */
export function finishedClips(previous: PetActionMenuRow[] | null, next: PetActionMenuRow[]): string[] {
  if (!previous) return [];
  const nowBusy = new Map(next.map((row) => [row.clipKey, BUSY_STATUSES.has(row.status)]));
  return previous
    .filter((row) => BUSY_STATUSES.has(row.status) && nowBusy.get(row.clipKey) !== true)
    .map((row) => row.clipKey);
}

function lastPathPart(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}

function asRows(rows: JsonObject[]): PetActionMenuRow[] {
  return rows as unknown as PetActionMenuRow[];
}

export function usePetActionMenu(
  petId: string | null,
  isAdmin: boolean,
  onBoardChange: () => void,
): PetActionMenuState {
  const queryClient = useQueryClient();
  const key = boardQueryKey(petId);
  const board = useQuery({
    queryKey: key,
    queryFn: async () => asRows(await nativeClient().petActionBoard(petId ?? '')),
    enabled: isAdmin && petId !== null,
    retry: false,
    refetchInterval: (query) =>
      (query.state.data ?? []).some((row) => BUSY_STATUSES.has(row.status)) ? BOARD_POLL_MS : false,
  });
  const rows = board.data ?? null;

  const [pending, setPending] = useState<{ clipKey: string; op: string } | null>(null);
  const pendingRef = useRef(pending);
  pendingRef.current = pending;
  const [downloading, setDownloading] = useState<string | null>(null);
  const [notice, setNoticeState] = useState<ClipToolNotice | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const changeRef = useRef(onBoardChange);
  changeRef.current = onBoardChange;

  const clearNotice = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setNoticeState(null);
  }, []);
  const setNotice = useCallback((next: ClipToolNotice) => {
    if (timer.current) clearTimeout(timer.current);
    setNoticeState(next);
    timer.current = setTimeout(
      () => {
        timer.current = null;
        setNoticeState(null);
      },
      next.kind === 'error' ? ERROR_NOTICE_MS : NOTICE_MS,
    );
  }, []);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  // Work that finished at the service reloads the tab's pets and states once.
  const previous = useRef<PetActionMenuRow[] | null>(null);
  useEffect(() => {
    previous.current = null;
    clearNotice();
  }, [petId, clearNotice]);
  useEffect(() => {
    if (!board.data) return;
    if (finishedClips(previous.current, board.data).length > 0) changeRef.current();
    previous.current = board.data;
  }, [board.data]);

  const rowFor = useCallback(
    (clipKey: string) => rows?.find((row) => row.clipKey === clipKey) ?? null,
    [rows],
  );

  const run = useCallback(
    async (clipKey: string, op: PetActionOp) => {
      if (petId === null || pendingRef.current) return;
      const started = { clipKey, op };
      pendingRef.current = started;
      setPending(started);
      clearNotice();
      try {
        const row = rows?.find((r) => r.clipKey === clipKey) ?? null;
        if (op === 'delete' && row?.canDelete !== true) await nativeClient().deleteLocalPetAction(petId, clipKey);
        else await nativeClient().petActionOp(petId, clipKey, op);
        setNotice({ kind: 'queued', op });
        if (op === 'delete') changeRef.current();
      } catch (error) {
        setNotice({ kind: 'error', message: clipToolErrorMessage(error) });
      } finally {
        pendingRef.current = null;
        setPending(null);
        void queryClient.invalidateQueries({ queryKey: boardQueryKey(petId) });
      }
    },
    [petId, rows, clearNotice, setNotice, queryClient],
  );

  const exportWith = useCallback(
    async (downloadKey: string, fallbackName: string, call: () => Promise<string | null>) => {
      setDownloading(downloadKey);
      clearNotice();
      try {
        const path = await call();
        if (path !== null && path !== undefined) setNotice({ kind: 'saved', fileName: lastPathPart(path) || fallbackName });
      } catch (error) {
        setNotice({ kind: 'error', message: clipToolErrorMessage(error) });
      } finally {
        setDownloading(null);
      }
    },
    [clearNotice, setNotice],
  );

  const exportRaw = useCallback(
    (clipKey: string) =>
      exportWith(`export-raw:${clipKey}`, `${clipKey}-raw`, async () => {
        const fresh = asRows(
          await queryClient.fetchQuery({
            queryKey: boardQueryKey(petId),
            queryFn: async () => asRows(await nativeClient().petActionBoard(petId ?? '')),
            staleTime: 0,
          }),
        );
        const choice = rawDownloadChoice(fresh.find((row) => row.clipKey === clipKey) ?? null);
        if (choice) return nativeClient().downloadPetActionVideo(choice.url, choice.fileName);
        return nativeClient().exportLocalActionRaw(petId ?? '', clipKey);
      }),
    [exportWith, queryClient, petId],
  );

  const exportZip = useCallback(
    (clipKey: string) =>
      exportWith(`zip:${clipKey}`, `${clipKey}-webp.zip`, () => nativeClient().exportLocalActionZip(petId ?? '', clipKey)),
    [exportWith, petId],
  );

  const refresh = useCallback(() => {
    void board.refetch();
  }, [board]);

  return {
    rowFor,
    pendingOpFor: (clipKey) => (pending && pending.clipKey === clipKey ? pending.op : null),
    anyPending: pending !== null,
    run,
    exportRaw,
    exportZip,
    refresh,
    downloading,
    notice,
    clearNotice,
  };
}

/** The notice line of the actions section heading. */
export function clipToolNoticeText(notice: ClipToolNotice | null): string {
  if (!notice) return '';
  if (notice.kind === 'saved') return `Saved: ${notice.fileName}`;
  if (notice.kind === 'error') return `Failed: ${notice.message}`;
  if (notice.op === 'delete') return 'Action deleted';
  if (notice.op === 'mock') return 'Mock action generation queued';
  return 'Action regeneration queued';
}
