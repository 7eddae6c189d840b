-- The compatibility database: which component versions each product version
-- needs, the latest version of each component per operating system, and the
-- component versions with a known regression. Versions are compared as text.
PRAGMA foreign_keys = ON;

CREATE TABLE Component (
  Id   INTEGER PRIMARY KEY,
  Name TEXT NOT NULL UNIQUE
);

CREATE TABLE OS (
  Id   INTEGER PRIMARY KEY,
  Name TEXT NOT NULL UNIQUE
);

CREATE TABLE Version (
  Id          INTEGER PRIMARY KEY,
  ComponentId INTEGER NOT NULL REFERENCES Component (Id),
  Version     TEXT,
  UNIQUE (ComponentId, Version)
);

-- The version ConsumerId needs the version ServiceId.
CREATE TABLE Dependency (
  ConsumerId INTEGER NOT NULL REFERENCES Version (Id),
  ServiceId  INTEGER NOT NULL REFERENCES Version (Id),
  PRIMARY KEY (ConsumerId, ServiceId)
);

CREATE TABLE LatestVersion (
  ComponentId INTEGER NOT NULL REFERENCES Component (Id),
  OSId        INTEGER NOT NULL REFERENCES OS (Id),
  Version     TEXT,
  PRIMARY KEY (ComponentId, OSId)
);

CREATE TABLE Regression (
  ComponentId INTEGER NOT NULL REFERENCES Component (Id),
  OSId        INTEGER NOT NULL REFERENCES OS (Id),
  Version     TEXT,
  PRIMARY KEY (ComponentId, OSId, Version)
);
