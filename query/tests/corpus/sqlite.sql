-- Objects whose text exercises the SQLite tokenizer. SQLite keeps each CREATE's own text, comments
-- included, so its dump carries them too.
CREATE TABLE "odd;name" (
  id INTEGER PRIMARY KEY, -- the key; rowid alias
  [br;acket] TEXT DEFAULT 'a;b',
  `back;tick` TEXT /* a ; in a comment */,
  "quo""te" BLOB,
  price REAL CHECK (price >= 0)
);
CREATE TABLE log (at TEXT, what TEXT);
CREATE TABLE größe (ß TEXT, "日本" TEXT);

CREATE TRIGGER odd_insert AFTER INSERT ON "odd;name"
BEGIN
  INSERT INTO log VALUES (datetime('now'), 'insert; ' || NEW.id);
  UPDATE log SET what = what || ';' WHERE what LIKE '%;%';
END;

CREATE TEMP TRIGGER IF NOT EXISTS size_delete BEFORE DELETE ON größe FOR EACH ROW BEGIN
  SELECT CASE WHEN OLD.ß = 'keep' THEN RAISE(ABORT, 'kept; not deleted') END;
END;

CREATE VIEW semis AS SELECT id, [br;acket] AS b FROM "odd;name" WHERE `back;tick` <> ';';
CREATE INDEX odd_price ON "odd;name" (price) WHERE price > 0;

INSERT INTO "odd;name" VALUES (1, 'one; two', 'it''s', x'00ff3b', 1.5);
INSERT INTO "odd;name" VALUES (2, '-- not a comment', '/* not a comment */', NULL, 0);
INSERT INTO "odd;name" VALUES (3, 'multi
line; text', 'naïve — ünïcødé 日本語', x'', 2e3);
INSERT INTO größe VALUES ('ß;ss', 'にほん'), ('keep', 'x');
/* a block comment between statements; */ ; ;
-- a line comment with a ; in it
SELECT 'done';
