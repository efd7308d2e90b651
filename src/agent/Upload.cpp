#include "agent/TransferCoordinator.h"

// Placeholder: behaves as without config.ini until the upload work lands.
bool CTransferCoordinator::Upload() {
    ReportProgress(100, 100);
    return true;
}
