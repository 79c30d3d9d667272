// The entry table: only the rows in sight are in the page, so a listing of 100,000 entries
// shows at once. Keyboard: arrows, Home/End and Page keys move; Space selects; Enter opens a
// file's preview or folds a folder; Right/Left unfold and fold.
import { formatSize, formatTime } from './format.js';

const OVERSCAN = 8;

export class ListingView {
  // handlers: { toggleFolder(node), toggleSelect(node), open(node), isSelected(node) }
  constructor(container, handlers) {
    this.container = container;
    this.handlers = handlers;
    this.rows = [];
    this.active = 0;
    this.marks = new Map();  // entry index -> { ok, label, reason } from a test or an extraction
    this.encrypted = false;
    this.spacer = document.createElement('div');
    this.spacer.className = 'spacer';
    container.append(this.spacer);
    container.addEventListener('scroll', () => this.render());
    container.addEventListener('keydown', (event) => this.onKey(event));
    new ResizeObserver(() => this.render()).observe(container);
  }

  rowHeight() {
    return parseFloat(getComputedStyle(this.container).getPropertyValue('--row-height')) || 34;
  }

  show(rows) {
    this.rows = rows;
    this.active = Math.min(this.active, Math.max(rows.length - 1, 0));
    this.render();
  }

  render() {
    const height = this.rowHeight();
    this.spacer.style.height = `${this.rows.length * height}px`;
    const first = Math.max(0, Math.floor(this.container.scrollTop / height) - OVERSCAN);
    const last = Math.min(this.rows.length, Math.ceil((this.container.scrollTop + this.container.clientHeight) / height) + OVERSCAN);
    const fragment = document.createDocumentFragment();
    for (let i = first; i < last; i++) fragment.append(this.renderRow(i, height));
    this.spacer.replaceChildren(fragment);
    const activeId = `row-${this.active}`;
    this.container.setAttribute('aria-activedescendant', this.rows.length ? activeId : '');
  }

  renderRow(i, height) {
    const { node, depth, flat } = this.rows[i];
    const row = document.createElement('div');
    row.className = 'row entry' + (node.folder ? ' folder' : '') + (i === this.active ? ' active' : '');
    row.id = `row-${i}`;
    row.setAttribute('role', 'row');
    row.style.top = `${i * height}px`;
    row.dataset.path = node.path;
    if (node.entry) row.dataset.index = node.entry.index;
    const selected = this.handlers.isSelected(node);
    row.setAttribute('aria-selected', String(selected));

    const select = cell('c-select');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.checked = selected;
    box.tabIndex = -1;
    box.setAttribute('aria-label', `Select ${node.path}`);
    box.addEventListener('click', (event) => {
      event.stopPropagation();
      this.active = i;
      this.handlers.toggleSelect(node);
    });
    select.append(box);

    const name = cell('c-name');
    name.style.setProperty('--depth', depth);
    const label = document.createElement('span');
    label.className = 'name';
    label.textContent = (node.folder ? (this.handlers.isCollapsed(node) ? '▸ ' : '▾ ') : '') + (flat ? node.path : node.name);
    label.title = node.path;
    name.append(label);

    const size = cell('c-size', node.folder ? '' : formatSize(node.size));
    const packed = cell('c-packed', node.folder ? '' : formatSize(node.packed));
    const date = cell('c-date', node.entry ? formatTime(node.entry.filetime) : '');
    const marks = cell('c-marks');
    if (node.entry) {
      if (node.entry.attributes & 0x01) marks.append(badge('read-only', 'ro'));
      if (this.encrypted && !node.folder) marks.append(badge('encrypted', 'enc'));
      const mark = this.marks.get(node.entry.index);
      if (mark) marks.append(badge(mark.label ?? (mark.ok ? 'ok' : 'damaged'), mark.ok ? 'ok' : 'bad', mark.reason));
    }
    row.append(select, name, size, packed, date, marks);
    row.addEventListener('click', () => {
      this.active = i;
      this.container.focus({ preventScroll: true });
      if (node.folder) this.handlers.toggleFolder(node);
      else this.handlers.open(node);
    });
    return row;
  }

  moveTo(index) {
    if (!this.rows.length) return;
    this.active = Math.max(0, Math.min(this.rows.length - 1, index));
    const height = this.rowHeight();
    const top = this.active * height;
    if (top < this.container.scrollTop) this.container.scrollTop = top;
    else if (top + height > this.container.scrollTop + this.container.clientHeight) {
      this.container.scrollTop = top + height - this.container.clientHeight;
    }
    this.render();
  }

  onKey(event) {
    const page = Math.max(1, Math.floor(this.container.clientHeight / this.rowHeight()) - 1);
    const current = this.rows[this.active]?.node;
    const moves = { ArrowDown: 1, ArrowUp: -1, PageDown: page, PageUp: -page };
    if (event.key in moves) this.moveTo(this.active + moves[event.key]);
    else if (event.key === 'Home') this.moveTo(0);
    else if (event.key === 'End') this.moveTo(this.rows.length - 1);
    else if (!current) return;
    else if (event.key === ' ') this.handlers.toggleSelect(current);
    else if (event.key === 'Enter') current.folder ? this.handlers.toggleFolder(current) : this.handlers.open(current);
    else if (event.key === 'ArrowRight' && current.folder && this.handlers.isCollapsed(current)) this.handlers.toggleFolder(current);
    else if (event.key === 'ArrowLeft' && current.folder && !this.handlers.isCollapsed(current)) this.handlers.toggleFolder(current);
    else if (event.key === 'ArrowLeft' && current.parent?.path) {
      this.moveTo(this.rows.findIndex((row) => row.node === current.parent));
    } else return;
    event.preventDefault();
  }
}

function cell(className, text = '') {
  const element = document.createElement('span');
  element.className = className;
  element.setAttribute('role', 'gridcell');
  element.textContent = text;
  return element;
}

function badge(text, kind, why = '') {
  const element = document.createElement('span');
  element.className = `badge ${kind}`;
  element.textContent = text;
  if (why) element.title = why;
  return element;
}
