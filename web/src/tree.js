// The listing as a folder tree, and the rows shown for it: folders first, then files, each
// group sorted by the chosen column; or, while a filter is set, every matching entry by its
// whole path.
const compareText = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' }).compare;

function newFolder(name, path, parent) {
  return { name, path, parent, folder: true, entry: null, children: new Map(), size: 0, packed: 0, time: '0' };
}

// A file and a folder may have one name (the writer keeps both); the folder then goes under a
// key of its own, so neither hides the other.
const folderKey = (children, name) => (children.get(name)?.folder === false ? `${name}\u0000/` : name);

export function buildTree(entries) {
  const root = newFolder('', '', null);
  for (const entry of entries) {
    let parts = entry.name.split('/');
    if (parts.includes('')) parts = parts.filter((part) => part !== '');
    let folder = root;
    for (let i = 0; i < parts.length - 1; i++) {
      const part = parts[i];
      const key = folderKey(folder.children, part);
      let child = folder.children.get(key);
      if (!child) {
        child = newFolder(part, folder.path ? `${folder.path}/${part}` : part, folder);
        folder.children.set(key, child);
      }
      folder = child;
    }
    const leaf = parts.length ? parts[parts.length - 1] : entry.name;
    if (entry.directory) {
      const key = folderKey(folder.children, leaf);
      const node = folder.children.get(key) ?? newFolder(leaf, parts.join('/'), folder);
      node.entry = entry;
      node.time = entry.filetime;
      folder.children.set(key, node);
    } else {
      // Two entries of one name both stay listed: the later one under a key of its own.
      const key = folder.children.has(leaf) ? `${leaf}\u0000${entry.index}` : leaf;
      folder.children.set(key, { name: leaf, path: entry.name, parent: folder, folder: false, entry,
        size: entry.size, packed: entry.packed_size, time: entry.filetime });
    }
  }
  sumFolders(root);
  return root;
}

function sumFolders(folder) {
  for (const child of folder.children.values()) {
    if (child.folder) sumFolders(child);
    folder.size += child.size;
    folder.packed += child.packed;
  }
}

const keys = {
  name: (a, b) => compareText(a.name, b.name),
  size: (a, b) => a.size - b.size,
  packed: (a, b) => a.packed - b.packed,
  time: (a, b) => (BigInt(a.time) < BigInt(b.time) ? -1 : BigInt(a.time) > BigInt(b.time) ? 1 : 0),
};

// sort: { key, descending }; collapsed: a Set of folder paths; filter: text.
export function visibleRows(root, { sort, collapsed, filter }) {
  const order = (a, b) => {
    if (a.folder !== b.folder) return a.folder ? -1 : 1;
    const result = keys[sort.key](a, b) || compareText(a.name, b.name);
    return sort.descending ? -result : result;
  };
  const rows = [];
  if (filter) {
    const needle = filter.toLocaleLowerCase();
    const walk = (folder) => {
      for (const child of folder.children.values()) {
        if (child.folder) walk(child);
        if (child.entry && child.path.toLocaleLowerCase().includes(needle)) rows.push({ node: child, depth: 0, flat: true });
      }
    };
    walk(root);
    rows.sort((a, b) => order(a.node, b.node));
    return rows;
  }
  const walk = (folder, depth) => {
    for (const child of [...folder.children.values()].sort(order)) {
      rows.push({ node: child, depth });
      if (child.folder && !collapsed.has(child.path)) walk(child, depth + 1);
    }
  };
  walk(root, 0);
  return rows;
}

// Every entry index at or beneath a node, folders' own entries included, in archive order;
// kept on the node, as the tree does not change.
export function entriesUnder(node) {
  if (node.under) return node.under;
  const found = [];
  const walk = (n) => {
    if (n.entry) found.push(n.entry.index);
    if (n.folder) for (const child of n.children.values()) walk(child);
  };
  walk(node);
  node.under = found.sort((a, b) => a - b);
  return node.under;
}
