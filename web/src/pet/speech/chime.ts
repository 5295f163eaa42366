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
    for (const [frequency, start] of [
      [1046.5, 0],
      [1318.5, 0.11],
    ]) {
      const tone = ctx.createOscillator();
      tone.type = 'sine';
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
