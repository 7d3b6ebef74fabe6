// The alert tone: corvane counts the tones it asks for (none on silent), and the page plays a
// short one through Web Audio each time the count grows. The count it has played is on the
// screen as data-tones-played, where a test can see the tone was asked for.

import {setData} from '../dom.js';

const TONE_SECONDS = 0.18;

// target: the element that shows how many tones were played.
export function createTonePlayer({target}) {
  let heard = null;  // The count of the first state: tones asked for before the page was here.
  let played = 0;
  let audio = null;

  function play() {
    try {
      audio ||= new AudioContext();
      // A page the user has not touched may not start sound; the tone is then silent.
      if (audio.state === 'suspended') audio.resume().catch(() => {});
      const oscillator = audio.createOscillator();
      const gain = audio.createGain();
      oscillator.frequency.value = 880;
      gain.gain.setValueAtTime(0.2, audio.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, audio.currentTime + TONE_SECONDS);
      oscillator.connect(gain).connect(audio.destination);
      oscillator.start();
      oscillator.stop(audio.currentTime + TONE_SECONDS);
    } catch {
      // No audio output here: the tone was asked for all the same.
    }
  }

  // requested: the state's tonesRequested.
  return function draw(requested) {
    if (!Number.isSafeInteger(requested)) return;
    if (heard === null || requested < heard) {
      heard = requested;  // A first state, or a restarted corvane: nothing new to play.
    } else if (requested > heard) {
      heard = requested;
      played += 1;  // A burst plays one tone, not one per push.
      play();
    }
    setData(target, 'tonesPlayed', played);
  };
}
