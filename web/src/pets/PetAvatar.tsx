// A pet's picture, or its initial while there is none or it does not load.
// An image that failed is tried again when `retry` changes.
import { useEffect, useState } from 'react';
import { initialOf } from './petsModel';

export function PetAvatar({
  image,
  name,
  alt,
  retry,
  imageClass,
  initialClass,
}: {
  image: string | null;
  name: string;
  alt: string;
  retry: number;
  imageClass: string;
  initialClass: string;
}) {
  const [failed, setFailed] = useState<string | null>(null);
  useEffect(() => setFailed(null), [retry]);
  if (image && failed !== image) {
    return <img className={imageClass} src={image} alt={alt} onError={() => setFailed(image)} />;
  }
  return (
    <span className={initialClass} role="img" aria-label={alt}>
      {initialOf(name)}
    </span>
  );
}
