// The files below what was dropped on the page: a dropped folder is walked through its entries,
// so it arrives with its tree as a folder pick does.

// Every file below the dropped entries, each with its path from the dropped item on
// ("Photos/2024/a.jpg" for a folder, "a.jpg" for a file). An entry that cannot be read is left
// out and put in unread as {entry, path, top} (top: it is one of the dropped entries itself).
export async function filesOfEntries(entries, unread = []) {
  const found = [];
  const pathOf = entry => String(entry.fullPath || '').replace(/^\/+/, '') || String(entry.name || '');
  const walk = async (entry, top) => {
    try {
      if (entry.isFile) {
        const file = await new Promise((ok, fail) => entry.file(ok, fail));
        found.push({ file, rel: pathOf(entry) || file.name });
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        // A reader gives a folder's entries in batches, until an empty one.
        for (;;) {
          const batch = await new Promise((ok, fail) => reader.readEntries(ok, fail));
          if (!batch.length) break;
          for (const child of batch) await walk(child, false);
        }
      }
    } catch (e) {
      unread.push({ entry, path: pathOf(entry), top });
    }
  };
  for (const entry of entries) await walk(entry, true);
  return found;
}

// What a drop gives once its entries were walked: the files found, and for the dropped entries
// that could not be read, the drop's plain file list (taken while the event lasted: a dropped
// file whose entry cannot be read often still comes through it, as from another program or an
// archive). lost: the paths of what neither could read.
export function withPlainFiles(found, unread, plain) {
  const lost = [];
  for (const u of unread) {
    const file = u.top && u.entry.isFile ? plain.find(f => f.name === u.entry.name) : null;
    if (file) found.push({ file, rel: file.name }); else lost.push(u.path);
  }
  return { found, lost };
}
