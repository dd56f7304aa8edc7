// Overlay scroll bars: an element shows its bar (mark "data-bar") while it
// scrolls and for 900 ms after, and while the pointer is near its right or
// bottom edge. The element under the pointer is looked up at most every
// 300 ms; leaving the page or losing the focus hides the bar at once.
const SHOW_AFTER_SCROLL_MS = 900;
const EDGE_PX = 36;
const LOOKUP_MS = 300;

export function installScrollBars(doc: Document): void {
  const timers = new WeakMap<Element, number>();
  let hovered: Element | null = null;
  let lastLookup = 0;

  const show = (el: Element) => el.setAttribute("data-bar", "");
  const hide = (el: Element) => el.removeAttribute("data-bar");

  doc.addEventListener(
    "scroll",
    (event) => {
      const el = event.target instanceof Element ? event.target : null;
      if (!el) return;
      show(el);
      window.clearTimeout(timers.get(el));
      timers.set(
        el,
        window.setTimeout(() => {
          if (el !== hovered) hide(el);
        }, SHOW_AFTER_SCROLL_MS),
      );
    },
    { capture: true, passive: true },
  );

  doc.addEventListener(
    "pointermove",
    (event) => {
      const now = performance.now();
      if (now - lastLookup < LOOKUP_MS) return;
      lastLookup = now;
      let el = event.target instanceof Element ? event.target : null;
      while (el && !(el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1)) el = el.parentElement;
      let near: Element | null = null;
      if (el) {
        const r = el.getBoundingClientRect();
        if (r.right - event.clientX <= EDGE_PX || r.bottom - event.clientY <= EDGE_PX) near = el;
      }
      if (hovered && hovered !== near) hide(hovered);
      hovered = near;
      if (near) show(near);
    },
    { passive: true },
  );

  const hideAll = () => {
    doc.querySelectorAll("[data-bar]").forEach(hide);
    hovered = null;
  };
  doc.documentElement.addEventListener("pointerleave", (event) => {
    if ((event as PointerEvent).buttons === 0) hideAll();
  });
  window.addEventListener("blur", hideAll);
  doc.documentElement.setAttribute("data-bars", "");
}
