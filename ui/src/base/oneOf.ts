// Whether `v` is one of the texts in `list`, narrowing it to the list's type.
export const isOneOf = <T extends string>(list: readonly T[], v: unknown): v is T =>
  typeof v === "string" && (list as readonly string[]).includes(v);
