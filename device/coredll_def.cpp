// Writes the module-definition file that the import library of the device's
// core library is made from: every operation of the operation table, imported
// by name. An image imports only the ones it calls.
//
//   coredll_def OUT.def
#include <fstream>
#include <iostream>

#include "operation_table.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: coredll_def OUT.def\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "; The operations of the device's core library, from the operation table\n"
           "; (platform/cehost/operation_table.h), imported by name.\n"
           "LIBRARY COREDLL.dll\nEXPORTS\n";
    for (const cehost::Operation& op : cehost::kOperations) out << op.name << '\n';
    out.close();
    if (!out) {
        std::cerr << "coredll_def: cannot write " << argv[1] << '\n';
        return 2;
    }
    return 0;
}
