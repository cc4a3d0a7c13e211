// Entry point of the privileged helper daemon io.corvastell.quillar.helper.

#include "helper/HelperDaemon.h"

int main(int argc, char** argv)
{
    return quillar::HelperDaemon::run(argc, argv);
}
