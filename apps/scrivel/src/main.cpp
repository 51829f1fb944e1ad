/*
 * Runs one server over standard input and output; the server's result becomes the exit status.
 */
#include <cstdio>

#include "scrivel/Scrivel.h"

int main() {
    QMH::Scrivel server;
    return QMH::Scrivel::main(server, stdin, stdout);
}
