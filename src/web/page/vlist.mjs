// A long list drawn only where it is seen: a scrolled box of rows of one height, of which only
// the rows in view and a few beyond exist as elements, whatever the list's length. A job's files
// (5,000 of them) are a box of some forty elements; a scroll or a change draws that window again,
// at most once per frame, and its layout stays inside the box.
import { setHTML } from './dom.mjs';

export const ROW_PX = 30;      // a row's height, as the style sheet gives .vrow
export const SHOWN_ROWS = 10;  // rows the box shows at once; more scroll
const BEYOND = 6;              // rows drawn past each edge, so a scroll shows no gap before the next frame

export class VirtualList {
  // rowHTML(i): the markup of row i (an element of class vrow); label: what the box is, for a
  // screen reader.
  constructor({ count, rowHTML, label }) {
    this.rowHTML = rowHTML;
    this.el = document.createElement('div');
    this.el.className = 'vlist';
    this.el.tabIndex = 0;  // scrolled by keyboard too
    this.el.setAttribute('role', 'region');
    this.space = document.createElement('div');
    this.space.className = 'vspace';
    this.win = document.createElement('div');
    this.win.className = 'vwin';
    this.win.setAttribute('role', 'list');
    this.space.appendChild(this.win);
    this.el.appendChild(this.space);
    this.frame = 0;
    this.top = 0;
    this.el.addEventListener('scroll', () => { this.top = this.el.scrollTop; this.refresh(); }, { passive: true });
    this.setLabel(label);
    this.setCount(count);
  }

  setLabel(label) {
    this.el.setAttribute('aria-label', label);
  }

  // The list holds n rows now: the box and its scrolled space take their heights.
  setCount(n) {
    if (n === this.count) return;
    this.count = n;
    // With the box's own border (1 px each side), so that a short list shows no scroll bar.
    this.el.style.height = Math.max(1, Math.min(SHOWN_ROWS, n)) * ROW_PX + 2 + 'px';
    this.space.style.height = n * ROW_PX + 'px';
    this.refresh();
  }

  // Draws the window again at the next frame (once, however often it is asked for).
  refresh() {
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.draw();
    });
  }

  draw() {
    const first = Math.max(0, Math.floor(this.top / ROW_PX) - BEYOND);
    const last = Math.min(this.count, Math.ceil(this.top / ROW_PX) + SHOWN_ROWS + BEYOND);
    let html = '';
    for (let i = first; i < last; i++) html += this.rowHTML(i);
    this.win.style.transform = 'translateY(' + first * ROW_PX + 'px)';
    setHTML(this.win, html);
  }

  // Back where it was scrolled to, once the box was moved in the page (a move scrolls it home).
  restore() {
    if (this.el.scrollTop !== this.top) this.el.scrollTop = this.top;
  }

  close() {
    if (this.frame) cancelAnimationFrame(this.frame);
    this.frame = 0;
    this.el.remove();
  }
}
