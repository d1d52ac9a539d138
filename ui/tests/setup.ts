import { configure } from "@testing-library/react";

// CTest runs the page tests beside the whole core suite; a loaded machine can take longer than the default second
// (vite.config.ts gives each test 30 s to match).
configure({ asyncUtilTimeout: 15000 });
