// Decoded clip frames, shared by playback, the entrance and hide-and-seek. One decode
// per URL; retain() drops every clip not in use, so memory holds about two clips.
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

export class FrameCache {
  private readonly entries = new Map<string, Promise<HTMLImageElement>>();

  constructor(private readonly decode: Decoder = decodeImage) {}

  /** All frames in order, or the first failure; a failed decode is forgotten so the next load retries. */
  load(clip: ClipRecord): Promise<HTMLImageElement[]> {
    return Promise.all(clip.frames.map((url) => this.frame(url)));
  }

  private frame(url: string): Promise<HTMLImageElement> {
    const stored = this.entries.get(url);
    if (stored) return stored;
    const pending = this.decode(url);
    this.entries.set(url, pending);
    pending.catch(() => {
      if (this.entries.get(url) === pending) this.entries.delete(url);
    });
    return pending;
  }

  retain(clips: readonly (ClipRecord | null | undefined)[]): void {
    const keep = new Set<string>();
    for (const clip of clips) if (clip) for (const url of clip.frames) keep.add(url);
    for (const url of [...this.entries.keys()]) if (!keep.has(url)) this.entries.delete(url);
  }

  clear(): void {
    this.entries.clear();
  }

  size(): number {
    return this.entries.size;
  }
}
