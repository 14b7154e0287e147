-- The device table as deployed. The console adds the relay columns itself at its first start;
-- ID is assigned by the database, always increasing. Texts are stored as UTF-16, the console's
-- own form, so reading them needs no conversion.
PRAGMA encoding = 'UTF-16le';
CREATE TABLE Devices (
    ID INTEGER PRIMARY KEY AUTOINCREMENT,
    Type INTEGER DEFAULT 0,
    State INTEGER DEFAULT 0,
    Model CHAR(12),
    IP CHAR(16),
    MAC CHAR(20),
    LocalName CHAR(64),
    Firmware CHAR(16),
    IsShowView INTEGER DEFAULT 0,
    RTSPUser CHAR(64),
    RTSPPassword CHAR(64),
    UnlockUser CHAR(64),
    UnlockPassword CHAR(64),
    WebUser CHAR(64),
    WebPassword CHAR(64),
    RTSPUrl CHAR(256),
    SupportCall INTEGER DEFAULT 0
);

-- Devices are found by their MAC in upper case, once per answer of a scan: without this index
-- every answer would read the whole table.
CREATE INDEX DevicesByUpperMac ON Devices(upper(MAC));
-- One row per MAC whatever a look-up returned; IP cameras have no MAC of their own and share
-- the editor's placeholder.
CREATE UNIQUE INDEX DevicesOnePerMac ON Devices(upper(MAC)) WHERE Type <> 3;
