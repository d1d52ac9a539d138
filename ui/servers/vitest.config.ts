import { defineConfig } from "vitest/config";

// Tests of the pages' logic against the real servers (testing/servers.sh) through the real core (QX_INVOKE names
// the qx-invoke tool); CTest runs them with the server tests, `npm test` never does.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    environment: "node",
    include: ["**/*.test.ts"],
    testTimeout: 60_000,
    hookTimeout: 120_000,
  },
});
