import { configure, getConfig } from "@testing-library/react";

// CTest runs the page tests beside the whole core suite; a loaded machine can take longer than the default second
// (vite.config.ts gives each test 30 s to match).
const { getElementError } = getConfig();
configure({
  asyncUtilTimeout: 15000,
  // A look that fails while a wait goes on would print the whole document each time, on every change of it: with
  // a few thousand rows drawn that costs more than the page's own work. The wait's last failure still prints it.
  getElementError: (message, container) => {
    if (!(getConfig() as { _disableExpensiveErrorDiagnostics?: boolean })._disableExpensiveErrorDiagnostics)
      return getElementError(message, container);
    const error = new Error(message ?? "");
    error.name = "TestingLibraryElementError";
    return error;
  },
});
