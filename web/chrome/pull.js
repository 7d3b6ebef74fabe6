// A pull on a handle: a drag of it far enough one way, or a click on it (Enter and Space too,
// so the keyboard reaches it). The Notification Center and the Control Center come down with a
// pull from the top edge; the lock screen's bar unlocks with a pull up.

// How far a drag must go before it counts as a pull.
const PULL_DISTANCE_PX = 40;

// handle: the button dragged or clicked. direction: 'down' or 'up'. pulled: called once for
// each pull.
export function onPull(handle, direction, pulled) {
  const sign = direction === 'up' ? -1 : 1;
  let start = null;
  let dragged = false;  // The click that ends a drag is not a second pull.
  handle.addEventListener('pointerdown', (event) => {
    start = event.clientY;
    dragged = false;
    handle.setPointerCapture(event.pointerId);
  });
  handle.addEventListener('pointermove', (event) => {
    if (start !== null && sign * (event.clientY - start) > PULL_DISTANCE_PX) {
      start = null;
      dragged = true;
      pulled();
    }
  });
  handle.addEventListener('pointerup', () => { start = null; });
  handle.addEventListener('click', () => {
    if (!dragged) pulled();
    dragged = false;
  });
}
