-- The Messages history of the bundled world: the tables of Messages' chat.db that trel-ax reads.
-- ./setup.sh demo turns it into $HOME/Library/Messages/chat.db of a home of its own. Dates are
-- nanoseconds since 2001-01-01 UTC, as Messages writes them.
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL,
  country TEXT, service TEXT NOT NULL DEFAULT 'iMessage');
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
  style INTEGER, chat_identifier TEXT, service_name TEXT, display_name TEXT);
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
  text TEXT, handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0,
  is_read INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, attributedBody BLOB);
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));

INSERT INTO handle (ROWID, id) VALUES (1, '+15550102030'), (2, 'bo@example.org');
INSERT INTO chat (ROWID, guid, style, chat_identifier, service_name, display_name) VALUES
  (1, 'iMessage;-;+15550102030', 45, '+15550102030', 'iMessage', NULL),
  (2, 'iMessage;-;bo@example.org', 45, 'bo@example.org', 'iMessage', NULL);
INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 2);
INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me, is_read) VALUES
  (1, 'm-ana-1', 'Can you send the review slides before tomorrow?', 1, 'iMessage', 794756460000000000, 0, 1),
  (2, 'm-ana-2', 'Yes, tonight.', 1, 'iMessage', 794756580000000000, 1, 1),
  (3, 'm-bo-1', 'Dinner Thursday at 7:30? Via Carota.', 2, 'iMessage', 794700600000000000, 0, 0);
INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES
  (1, 1, 794756460000000000), (1, 2, 794756580000000000), (2, 3, 794700600000000000);
