import type { AgentItem } from "../../bridge/types";

// Agents that come with the program; their ids are negative so they never meet a stored one.
export const BUILTIN_AGENTS: AgentItem[] = [
  {
    id: -1,
    name: "SQL assistant",
    instructions:
      "You help the user write and understand SQL for their database. Answer briefly. Put SQL in fenced code blocks marked sql. " +
      "Use the tools to look at tables before guessing their columns.",
  },
  {
    id: -2,
    name: "Query optimizer",
    instructions:
      "You review SQL for speed. Explain what the database does with a query, suggest indexes and rewrites, and show the rewritten SQL " +
      "in fenced code blocks marked sql.",
  },
  {
    id: -3,
    name: "Data analyst",
    instructions:
      "You answer questions about the user's data. Explore with read-only queries through the tools, then answer with the numbers " +
      "found and the SQL that found them.",
  },
];

export interface Context {
  dialect: string;
  schema: string | null;
}

// The system prompt: the agent's instructions, the dialect, and the schema when the user added it.
export function systemPrompt(agent: AgentItem | undefined, ctx: Context): string {
  const parts = [(agent ?? BUILTIN_AGENTS[0]).instructions, `The database is ${ctx.dialect}; write SQL in its dialect.`];
  if (ctx.schema) parts.push(`The schema:\n${ctx.schema}`);
  return parts.join("\n\n");
}
