// Decoded clip frames, shared by playback, the entrance and hide-and-seek. One decode
// per URL. The clips in use always stay; others stay while the decoded frames fit the
// budget, least recently used going first, so clips that take turns are decoded (and
// their hit masks read) once rather than on every turn.
import type { ClipRecord } from './clipCatalog';

export type Decoder = (url: string) => Promise<HTMLImageElement>;

// The load event, not decode(): the pet window is hidden until its first frame is
// drawn, and a hidden page's decode() waits for a rendered frame that never comes.
// A loaded image decodes on its first draw.
function decodeOnce(url: string, crossOrigin: boolean): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.decoding = 'async';
    if (crossOrigin) image.crossOrigin = 'anonymous';
    image.onload = () => {
      image.onload = null;
      image.onerror = null;
      if (image.naturalWidth > 0 && image.naturalHeight > 0) resolve(image);
      else reject(new Error(`empty image: ${url}`));
    };
    image.onerror = () => {
      image.onload = null;
      image.onerror = null;
      reject(new Error(`image failed to load: ${url}`));
    };
    image.src = url;
  });
}

/** Anonymous cross-origin first (so pixels stay readable), then once more without it. */
export async function decodeImage(url: string): Promise<HTMLImageElement> {
  try {
    return await decodeOnce(url, true);
  } catch {
    return decodeOnce(url, false);
  }
}

/**
 * The decoded frames kept: 24 MiB of pixels at 4 bytes each plus their two 1-bit masks
 * (about 360 frames of 128 x 128, or 23 of 512 x 512). The clips in use stay beyond it.
 */
export const FRAME_BUDGET_BYTES = 24 * 1024 * 1024;

/** Decoded pixels (RGBA) and the two bit masks read from them. */
export function frameBytes(image: { naturalWidth: number; naturalHeight: number }): number {
  const pixels = image.naturalWidth * image.naturalHeight;
  return pixels * 4 + 2 * Math.ceil(pixels / 8);
}

interface Entry {
  pending: Promise<HTMLImageElement>;
  /** Known once decoded. */
  bytes: number;
}

type Clips = readonly (ClipRecord | null | undefined)[];

function urlsOf(clips: Clips): Set<string> {
  const urls = new Set<string>();
  for (const clip of clips) if (clip) for (const url of clip.frames) urls.add(url);
  return urls;
}

export class FrameCache {
  // In order of last use, the oldest first.
  private readonly entries = new Map<string, Entry>();
  private inUse = new Set<string>();
  private bytes = 0;

  constructor(
    private readonly decode: Decoder = decodeImage,
    private readonly budget: number = FRAME_BUDGET_BYTES,
  ) {}

  /** All frames in order, or the first failure; a failed decode is forgotten so the next load retries. */
  load(clip: ClipRecord): Promise<HTMLImageElement[]> {
    return Promise.all(clip.frames.map((url) => this.frame(url)));
  }

  private frame(url: string): Promise<HTMLImageElement> {
    const stored = this.entries.get(url);
    if (stored) {
      this.entries.delete(url);
      this.entries.set(url, stored);
      return stored.pending;
    }
    const pending = this.decode(url);
    const entry: Entry = { pending, bytes: 0 };
    this.entries.set(url, entry);
    pending.then(
      (image) => {
        if (this.entries.get(url) !== entry) return;
        // Counted now, trimmed at the next use(): the caller has not said yet whether it keeps it.
        entry.bytes = frameBytes(image);
        this.bytes += entry.bytes;
      },
      () => {
        if (this.entries.get(url) === entry) this.entries.delete(url);
      },
    );
    return pending;
  }

  /** These clips stay whatever the budget; the others may go once it is exceeded. */
  use(clips: Clips): void {
    this.inUse = urlsOf(clips);
    this.trim();
  }

  /** Drops every entry whose URL belongs to none of the given clips. */
  retain(clips: Clips): void {
    const keep = urlsOf(clips);
    for (const url of [...this.entries.keys()]) if (!keep.has(url)) this.drop(url);
  }

  clear(): void {
    this.entries.clear();
    this.bytes = 0;
  }

  size(): number {
    return this.entries.size;
  }

  /** Bytes of the decoded frames held. */
  heldBytes(): number {
    return this.bytes;
  }

  private drop(url: string): void {
    const entry = this.entries.get(url);
    if (!entry) return;
    this.bytes -= entry.bytes;
    this.entries.delete(url);
  }

  private trim(): void {
    if (this.bytes <= this.budget) return;
    for (const [url, entry] of [...this.entries]) {
      if (this.bytes <= this.budget) break;
      // A decode still under way has no size yet; the clips in use stay.
      if (entry.bytes > 0 && !this.inUse.has(url)) this.drop(url);
    }
  }
}
