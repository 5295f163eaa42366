// Each decoded frame's hit mask and visible bounds, read from its pixels once. The pet's
// frame cache reads them as it decodes a frame, so a hit test under a moving pointer only
// looks them up. Masks go with their images when the frame cache lets those go.
import { decodeImage } from '../clips/frameCache';
import { frameMaskOf, type FrameMask } from './geometry';

const masks = new WeakMap<HTMLImageElement, FrameMask | null>();
let reader: CanvasRenderingContext2D | null = null;

function readMask(image: HTMLImageElement): FrameMask | null {
  const width = image.naturalWidth;
  const height = image.naturalHeight;
  if (!width || !height) return null;
  try {
    if (!reader) reader = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
    if (!reader) return null;
    reader.canvas.width = width;
    reader.canvas.height = height;
    reader.clearRect(0, 0, width, height);
    reader.drawImage(image, 0, 0);
    return frameMaskOf(width, height, reader.getImageData(0, 0, width, height).data);
  } catch {
    // A tainted image (decoded without cross-origin mode) has no readable pixels.
    return null;
  }
}

/** The frame's mask, read now if no decode has read it; null when its pixels cannot be read. */
export function frameMask(image: HTMLImageElement): FrameMask | null {
  const known = masks.get(image);
  if (known !== undefined) return known;
  const mask = readMask(image);
  masks.set(image, mask);
  return mask;
}

/** A pet frame: decoded, its mask read. */
export async function decodePetFrame(url: string): Promise<HTMLImageElement> {
  const image = await decodeImage(url);
  frameMask(image);
  return image;
}
