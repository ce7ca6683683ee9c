// A small library with thread-local storage of its own. A host that opens it (or any other module
// with such storage) while audio runs makes glibc renew each thread's table of modules at that
// thread's next access to storage in a module opened after start-up; the test opens it between two
// blocks and counts the second's heap calls.

thread_local int probeCounter = 0;

extern "C" __attribute__ ((visibility ("default"))) int quelmiraTlsProbe()
{
    return ++probeCounter;
}
