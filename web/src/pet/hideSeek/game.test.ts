import { describe, expect, it } from 'vitest';
import { seededRandom } from '../behaviour/autoPlay';
import { HideSeekGame, ROUNDS, edgePlacement, exitPoint, shuffledOrder, type Vec } from './game';

const SCREEN = { x: 0, y: 0, width: 1920, height: 1040 };
const ORIGINAL = { x: 800, y: 700, width: 200, height: 220 };

function newGame(seed: number, mouse: Vec = { x: -1, y: -1 }): HideSeekGame {
  const random = seededRandom(seed);
  return new HideSeekGame({
    screen: SCREEN,
    original: ORIGINAL,
    baseHeight: 220,
    aspect: 1,
    now: 0,
    mouse,
    variantAspects: Array.from({ length: 9 }, (_, i) => 0.8 + i * 0.05),
    frameOrder: shuffledOrder(9, random),
    random,
  });
}

interface Played {
  edges: number[];
  frames: (number | null)[];
  misses: number;
  rounds: number;
  endedAt: number;
}

/** Plays a game at 60 ticks a second; `seek` moves the mouse onto the pet once it holds still. */
function play(game: HideSeekGame, seek: boolean): Played {
  const edges: number[] = [];
  const frames: (number | null)[] = [];
  let round = 0;
  let now = 0;
  let mouse: Vec = { x: -1, y: -1 };
  let wiggle = 0;
  while (!game.done && now < 600_000) {
    now += 16;
    if (seek && game.phase === 'hold') {
      wiggle = 1 - wiggle;
      mouse = { x: game.rect.x + game.rect.width / 2 + wiggle * 3, y: game.rect.y + game.rect.height / 2 };
    }
    game.tick(now, mouse);
    if (game.round !== round) {
      round = game.round;
      edges.push(game.edge);
      frames.push(game.view && game.view.kind === 'hide' ? game.view.frameIndex : null);
    }
  }
  return { edges, frames, misses: game.misses, rounds: game.round, endedAt: now };
}

describe('hide-and-seek game', () => {
  it.each([1, 2, 3, 4, 5])('seed %i: nine rounds, no edge twice in a row, every frame once', (seed) => {
    for (const seek of [false, true]) {
      const played = play(newGame(seed), seek);
      expect(played.rounds).toBe(ROUNDS);
      expect(played.misses).toBe(seek ? 0 : 9);
      for (let i = 1; i < played.edges.length; i += 1) expect(played.edges[i]).not.toBe(played.edges[i - 1]);
      expect([...played.frames].sort()).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8]);
    }
  });

  it('a game ends with the pet back at its place and no view', () => {
    const game = newGame(9);
    play(game, false);
    expect(game.done).toBe(true);
    expect(game.rect).toEqual(ORIGINAL);
    expect(game.view).toBeNull();
  });

  it('a mouse resting near the peeking pet does not chase it; moving 2 px does', () => {
    const game = newGame(11);
    let now = 0;
    while (game.phase !== 'hold') game.tick((now += 16), { x: -1, y: -1 });
    const near = { x: game.rect.x + game.rect.width / 2, y: game.rect.y + game.rect.height / 2 };
    const clampIn = (p: Vec) => ({ x: Math.min(1919, Math.max(0, p.x)), y: Math.min(1039, Math.max(0, p.y)) });
    game.tick((now += 16), clampIn(near));
    expect(game.phase).toBe('hide');
    // Back to holding, then rest the mouse there: the pet stays until the hold times out.
    const rest = newGame(11);
    now = 0;
    while (rest.phase !== 'hold') rest.tick((now += 16), clampIn(near));
    const target = clampIn({ x: rest.rect.x + rest.rect.width / 2, y: rest.rect.y + rest.rect.height / 2 });
    rest.lastMouse = target;
    rest.tick((now += 16), target);
    expect(rest.phase).toBe('hold');
    rest.tick((now += 16), { x: target.x + 2, y: target.y });
    expect(rest.phase).toBe('hide');
  });

  it('a large sprite is shrunk to 85 percent of the viewport', () => {
    const placement = edgePlacement(SCREEN, 3, 0.5, 2.9, 220 * 1.5, 1);
    expect(placement.height).toBeCloseTo(1040 * 0.85);
    expect(placement.shown.y).toBeCloseTo(1040 - placement.height * 0.68);
    const side = edgePlacement(SCREEN, 0, 0, 1, 100, 0.5);
    expect([side.width, side.height, side.rotation]).toEqual([100, 50, 90]);
    expect(side.shown.x).toBeCloseTo(-32);
  });

  it.each([
    [0, { x: 1920 + 200, y: 700 }],
    [Math.PI, { x: -200, y: 700 }],
    [Math.PI / 2, { x: 800, y: 1040 + 220 }],
    [-Math.PI / 2, { x: 800, y: -220 }],
  ])('the exit point at angle %f leaves the screen on that side', (angle, expected) => {
    const point = exitPoint(SCREEN, ORIGINAL, angle);
    expect(point.x).toBeCloseTo(expected.x);
    expect(point.y).toBeCloseTo(expected.y);
  });
});
