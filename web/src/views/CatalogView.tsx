// The installed-pets list of the route `catalog`.
import { useEffect, useRef, useState } from 'react';
import * as m from '../i18n/messages';
import { useLocale } from '../i18n/runtime';
import { nativeClient } from '../native/client';
import type { InstalledPet } from '../native/types';
import { selectActivePet } from '../stores/preferences';

export function CatalogView() {
  useLocale();
  const [pets, setPets] = useState<InstalledPet[]>([]);
  const asked = useRef(false);

  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    nativeClient()
      .listInstalledPets()
      .then((list) => setPets(Array.isArray(list) ? list : []))
      .catch((error) => console.error('Listing installed pets failed', error));
  }, []);

  const choose = (petId: string) => {
    selectActivePet(petId)
      .then(() => {
        window.location.hash = '#/pet';
        window.location.reload();
      })
      .catch((error) => console.error('Selecting the pet failed', error));
  };

  return (
    <main data-testid="route-catalog" style={{ padding: 24 }}>
      <h1>{m.catalog_title()}</h1>
      <a href="#/pet">{m.catalog_back_pet()}</a>
      <ul>
        {pets.map((pet) => (
          <li key={pet.petId}>
            {pet.name} ({pet.petId}) {m.catalog_installed()}{' '}
            <button type="button" onClick={() => choose(pet.petId)}>
              {m.catalog_select()}
            </button>
          </li>
        ))}
      </ul>
    </main>
  );
}
