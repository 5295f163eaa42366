// The reminder chime: two short sine tones through one gain envelope. A machine
// without an audio device simply stays silent.

type AudioContextCtor = new () => AudioContext;

export function playChime(): void {
  try {
    const Ctor = (window.AudioContext ?? (window as unknown as { webkitAudioContext?: AudioContextCtor }).webkitAudioContext) as
      | AudioContextCtor
      | undefined;
    if (!Ctor) return;
    const ctx = new Ctor();
    const gain = ctx.createGain();
    gain.connect(ctx.destination);
    const t = ctx.currentTime;
    gain.gain.setValueAtTime(0.0001, t);
    gain.gain.exponentialRampToValueAtTime(0.16, t + 0.018);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.44);
    // A sine wave of the chime's own: the engine keeps every closed context, and with it
    // the tables of its built-in sine (about 0.7 MiB), which an oscillator of type
    // 'sine' makes; this one goes with the tones.
    const sine = ctx.createPeriodicWave(new Float32Array([0, 0]), new Float32Array([0, 1]));
    for (const [frequency, start] of [
      [1046.5, 0],
      [1318.5, 0.11],
    ]) {
      const tone = new OscillatorNode(ctx, { type: 'custom', periodicWave: sine });
      tone.frequency.setValueAtTime(frequency, t + start);
      tone.connect(gain);
      tone.start(t + start);
      tone.stop(t + start + 0.28);
    }
    setTimeout(() => {
      ctx.close().catch(() => {});
    }, 650);
  } catch {
    // No audio output: reminders still speak.
  }
}
