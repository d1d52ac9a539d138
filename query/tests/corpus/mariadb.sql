-- Objects whose dump exercises the MySQL tokenizer: backslash escapes, backtick names with ";" and
-- doubled backticks, "#" comments, executable comments, strings in double quotes.
CREATE TABLE `odd;name` (
  id INT AUTO_INCREMENT PRIMARY KEY,
  `back``tick` VARCHAR(50) DEFAULT 'a;b' COMMENT 'a column comment; with a semicolon',
  note TEXT,
  price DECIMAL(10, 2) CHECK (price >= 0),
  doc JSON,
  flags SET('a', 'b;c'),
  raw BLOB
) COMMENT = 'it''s a table; really' DEFAULT CHARSET = utf8mb4;
CREATE TABLE child (
  id INT,
  label VARCHAR(20) CHARACTER SET utf8mb4,
  FOREIGN KEY (id) REFERENCES `odd;name` (id) ON DELETE CASCADE
);
# a hash comment; with a semicolon
CREATE VIEW semis AS SELECT id, `back``tick` AS b FROM `odd;name` WHERE note <> ';' -- trailing; comment
;
/*!50001 CREATE INDEX child_label ON child (label) */;
INSERT INTO `odd;name` (`back``tick`, note, price, doc, flags, raw) VALUES
  ('one; two', "it's \"quoted\"", 10.5, '{"a": [1, "2;3"]}', 'a', X'00FF3B'),
  ('back\\slash\';', 'tab\there', 0, '[]', 'b;c', ''),
  ('-- not a comment', '# not a comment', 1, NULL, '', NULL),
  ('/* not a comment */', 'naïve — ünïcødé 日本語
multi; line', NULL, NULL, NULL, NULL);
INSERT INTO child VALUES (1, 'One'), (2, NULL);
