// OdbcApi is the table of ODBC driver-manager entry points that DBLibrary
// resolves with dlsym, so that no program links the driver manager directly.
// Library-internal: the connection, transaction and table classes call ODBC
// only through this table. The table is filled once by DBLibrary::init and
// stays valid while any connection holds the library (DBLibrary::acquire).
#pragma once

#include <sql.h>
#include <sqlext.h>

struct OdbcApi {
  decltype(&::SQLAllocHandle) AllocHandle = nullptr;
  decltype(&::SQLFreeHandle) FreeHandle = nullptr;
  decltype(&::SQLSetEnvAttr) SetEnvAttr = nullptr;
  decltype(&::SQLSetConnectAttr) SetConnectAttr = nullptr;
  decltype(&::SQLConnect) Connect = nullptr;
  decltype(&::SQLDisconnect) Disconnect = nullptr;
  decltype(&::SQLPrepare) Prepare = nullptr;
  decltype(&::SQLExecute) Execute = nullptr;
  decltype(&::SQLBindParameter) BindParameter = nullptr;
  decltype(&::SQLBindCol) BindCol = nullptr;
  decltype(&::SQLFetch) Fetch = nullptr;
  decltype(&::SQLFreeStmt) FreeStmt = nullptr;
  decltype(&::SQLEndTran) EndTran = nullptr;
  decltype(&::SQLGetDiagRec) GetDiagRec = nullptr;
};
