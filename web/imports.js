// The program's calls out to the worker that runs it (platform/BrowserPlatform.cpp
// declares them). Each hands over to the worker's side, Module.zarnPageSide.
mergeInto(LibraryManager.library, {
  // One typed line into `buffer`: its byte count, 0 at the end of data, -1 after an
  // interrupt. The worker waits for the line where it shares memory with the page; where
  // it cannot, the program is suspended until the line arrives.
  zarn_terminal_read: function (buffer, capacity) {
#if ASYNCIFY
    return Asyncify.handleAsync(() => Module['zarnPageSide'].readLine(buffer, capacity));
#else
    return Module['zarnPageSide'].readLine(buffer, capacity);
#endif
  },
  zarn_terminal_write: function (bytes, count) {
    Module['zarnPageSide'].write(HEAPU8.slice(bytes, bytes + count));
  },
  zarn_file_closed: function (name) {
    Module['zarnPageSide'].fileClosed(UTF8ToString(name));
  },
  zarn_file_opened: function (name) {
    Module['zarnPageSide'].fileOpened(UTF8ToString(name));
  },
  zarn_file_wanted: function (name) {
    Module['zarnPageSide'].fileWanted(UTF8ToString(name));
  },
});
