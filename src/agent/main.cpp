#include "agent/TransferCoordinator.h"

#include <iostream>

int main() {
    std::cout << "start\n";
    {
        CTransferCoordinator coordinator;
        coordinator.SetInstallDir("/usr/local/share/kxinventory");
        coordinator.Initialize("/var/tmp/kxinventory");
        coordinator.SetVersion("1.0.0.0");
        coordinator.RunInventory();
        if (coordinator.Upload())
            coordinator.CleanUp();
        else
            std::cout << "upload err\n";
        coordinator.Finish();
    }
    std::cout << "end\n";
    return 0;
}
