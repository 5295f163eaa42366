// Requests from the panel and the tray that end a game first: the pet back to its
// default place, and the program's exit (asked once; again only after a refusal).
import type { PetContext } from './state';

export class PetExit {
  private exitRequested = false;

  constructor(private readonly ctx: PetContext) {}

  resetPosition(): void {
    const { state, parts, client } = this.ctx;
    if (!state.runtime || parts.gestures.dragging) return;
    const { x, y } = state.runtime.defaultPosition;
    void parts.hideSeek
      .cancel('package-change')
      .catch(() => {})
      .then(() => client.resetPetPosition(x, y))
      .catch(() => {});
  }

  async requestExit(): Promise<void> {
    if (this.exitRequested) return;
    this.exitRequested = true;
    await this.ctx.parts.hideSeek.cancel('package-change').catch(() => {});
    try {
      await this.ctx.client.finishPetExit();
    } catch {
      this.exitRequested = false;
    }
  }
}
