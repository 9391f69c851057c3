#include "fwork/RawConfigExchange.h"

#include "util/CvError.h"

// Not built yet: the exchange comes with its own change.
int RawConfigExchange::getRawConfigFromServer(const CvMasterConfig&, bool) {
  throw new CvError(1, CvError::SEVERROR, nullptr, "The raw configuration exchange is not built.");
}

std::vector<std::string> RawConfigExchange::prepareRawConfigBuffers() {
  throw new CvError(1, CvError::SEVERROR, nullptr, "The raw configuration exchange is not built.");
}

void RawConfigExchange::sendRawConfigBuffs(CvStream&, const std::vector<std::string>&) {
  throw new CvError(1, CvError::SEVERROR, nullptr, "The raw configuration exchange is not built.");
}

int RawConfigExchange::deregisterAtServer(const CvMasterConfig&) { return -1; }
