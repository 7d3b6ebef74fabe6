// The alert tone: corvane counts the tones it asks for (none on silent), and the page plays a
// short one through Web Audio each time the count grows, as loud as corvane's toneVolume (0 to
// 1, a critical sound's volume) says. The count it has played and the volume of the last one
// are on the screen as data-tones-played and data-tone-volume, where a test can see them.

import {setData} from '../dom.js';

const TONE_SECONDS = 0.18;
// The tone's gain at volume 1, the loudness of an ordinary sound.
const FULL_GAIN = 0.2;
// An exponential fade cannot start from nothing: a softer tone is silent.
const SOFTEST_GAIN = 0.001;

// target: the element that shows how many tones were played.
export function createTonePlayer({target}) {
  let heard = null;  // The count of the first state: tones asked for before the page was here.
  let played = 0;
  let audio = null;

  function play(volume) {
    try {
      audio ||= new AudioContext();
      // A page the user has not touched may not start sound; the tone is then silent.
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.frequency.value = 880;
      const peak = FULL_GAIN * volume;
      gain.gain.setValueAtTime(peak > SOFTEST_GAIN ? peak : 0, audio.currentTime);
      if (peak > SOFTEST_GAIN) {
        gain.gain.exponentialRampToValueAtTime(SOFTEST_GAIN, audio.currentTime + TONE_SECONDS);
      }
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start();
      oscillator.stop(audio.currentTime + TONE_SECONDS);
    } catch {
      // No audio output here: the tone was asked for all the same.
    }
  }

  // requested, volume: the state's tonesRequested and toneVolume (the latest tone's).
  return function draw(requested, volume) {
    if (!Number.isSafeInteger(requested)) return;
    if (heard === null || requested < heard) {
      heard = requested;  // A first state, or a restarted corvane: nothing new to play.
    } else if (requested > heard) {
      heard = requested;
      played += 1;  // A burst plays one tone, not one per push, at its latest volume.
      const loudness = Number.isFinite(volume) ? Math.min(Math.max(volume, 0), 1) : 1;
      play(loudness);
      setData(target, 'toneVolume', loudness);
    }
    setData(target, 'tonesPlayed', played);
  };
}
