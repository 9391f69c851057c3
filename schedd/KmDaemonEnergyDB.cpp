// The scheduling daemon's configuration database: the connection pool and
// the energy coefficients of the local cluster, read with its parameters.
#include "KmDaemon.h"
#include "dbconfig/CvConfigDB.h"
#include "util/Debug.h"

void KmDaemon::initEnergyFromDB() {
  const CvMasterConfig& master = masterConfig();
  if (!master.source_is_db() || !CvConfigDB::initDBConnectionPool(master.db().c_str(), 2, 5)) {
    energy_.setDatabase(string(), -1);
    return;
  }
  energy_.setDatabase(master.db(), CvConfigDB::getDBClusterID());
  auto coeff = std::make_shared<CvCoEfficients>();
  if (energy_.ReadCoefficientsFromDB(*coeff) != 0) {
    dprintfx(D_FULLDEBUG, "Can't read coefficients data from DB.\n");
    return;
  }
  // A reread replaces the set; energy stays enabled once it was.
  energy_.setCoefficients(coeff);
  dprintfx(D_FULLDEBUG, "%s: display coefficients read from DB:\n", __PRETTY_FUNCTION__);
  coeff->displayCoEfficients(1);
}
