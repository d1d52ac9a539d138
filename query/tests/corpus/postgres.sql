-- Objects whose dump exercises the PostgreSQL tokenizer: dollar-quoted bodies with ";" inside, escape
-- strings, quoted names with odd characters, comments holding ";", nested block comments, arrays, json.
CREATE SCHEMA "Odd;Schema";
CREATE TYPE mood AS ENUM ('sad', 'o''k', 'happy;');
CREATE DOMAIN positive AS integer CHECK (VALUE > 0);
CREATE SEQUENCE counter START 5;

CREATE TABLE "Odd;Schema"."Tab""le" (
  id serial PRIMARY KEY,
  "we;rd col" text DEFAULT 'a;b',
  note text,
  feeling mood,
  tags text[] DEFAULT ARRAY['x;y', 'z']::text[],
  doc jsonb DEFAULT '{"k": "v;w"}',
  amount numeric(10, 2) CHECK (amount >= 0),
  total numeric GENERATED ALWAYS AS (amount * 2) STORED,
  at timestamptz DEFAULT now()
);
COMMENT ON TABLE "Odd;Schema"."Tab""le" IS 'a comment; with a semicolon and ''quotes''';
COMMENT ON COLUMN "Odd;Schema"."Tab""le".note IS E'line one\nline two; \\ done';

CREATE TABLE child (
  id integer REFERENCES "Odd;Schema"."Tab""le" (id) ON DELETE CASCADE,
  label varchar(20),
  größe positive
);

CREATE FUNCTION bump() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
  -- a comment inside; the body keeps its semicolons
  NEW.note := coalesce(NEW.note, '') || $$;$$ || E'\';';
  RETURN NEW;
END;
$body$;

CREATE FUNCTION twice(x integer) RETURNS integer LANGUAGE sql IMMUTABLE AS $$ SELECT x * 2; $$;

CREATE FUNCTION sign_word(x integer) RETURNS text LANGUAGE sql
BEGIN ATOMIC
  SELECT CASE WHEN x < 0 THEN 'negative;' ELSE 'positive' END;
END;

CREATE TRIGGER bump_note BEFORE INSERT ON "Odd;Schema"."Tab""le" FOR EACH ROW EXECUTE FUNCTION bump();

CREATE VIEW semi AS
  SELECT id, "we;rd col" AS w, twice(id) AS t /* a block comment; /* nested */ still */
  FROM "Odd;Schema"."Tab""le"
  WHERE note <> ';' AND note !~ '--';

CREATE INDEX child_label ON child (lower(label)) WHERE label IS NOT NULL;

INSERT INTO "Odd;Schema"."Tab""le" ("we;rd col", note, feeling, tags, doc, amount) VALUES
  ('one; two', 'it''s', 'o''k', ARRAY['a', 'b;c'], '{"a": [1, 2, "3;4"]}', 10.5),
  (E'tab\there; backslash \\', 'naïve — ünïcødé 日本語', 'happy;', '{}', '[]', 0),
  ('-- not a comment', '/* not a comment */', 'sad', ARRAY['$$'], 'null', 1),
  ('$tag$ not a tag $tag$', 'multi
line; text', NULL, NULL, NULL, NULL);
INSERT INTO child VALUES (1, 'One', 3), (2, NULL, 4);
