// The drag commands on one promise chain: begin, moves (latest only) and end run one
// after another, at most one in flight, and a failure never stops the chain.

export interface DragCommands {
  begin(x: number, y: number): Promise<unknown>;
  move(x: number, y: number): Promise<unknown>;
  end(): Promise<unknown>;
}

export class DragChain {
  private chain: Promise<void> = Promise.resolve();
  private latest: { x: number; y: number } | null = null;
  private moveScheduled = false;

  constructor(private readonly commands: DragCommands) {}

  private append(step: () => Promise<unknown>): Promise<void> {
    this.chain = this.chain.then(step).then(
      () => undefined,
      () => undefined,
    );
    return this.chain;
  }

  begin(x: number, y: number): Promise<void> {
    return this.append(() => this.commands.begin(x, y));
  }

  /** Keeps only the latest point; one move link at a time takes it when it runs. */
  queueMove(x: number, y: number): void {
    this.latest = { x, y };
    if (this.moveScheduled) return;
    this.moveScheduled = true;
    void this.append(() => {
      this.moveScheduled = false;
      const point = this.latest;
      this.latest = null;
      return point ? this.commands.move(point.x, point.y) : Promise.resolve();
    });
  }

  /** The end runs after every move queued before it; `after` runs once the end settled. */
  end(after?: () => void): Promise<void> {
    const done = this.append(() => this.commands.end());
    return after ? done.then(after) : done;
  }

  settled(): Promise<void> {
    return this.chain;
  }
}
