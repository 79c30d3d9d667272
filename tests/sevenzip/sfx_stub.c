/* A real Windows program to put in front of an archive: 7-Zip's reader of programs opens it,
   and the archive after it must still be found. */
int main(void) { return 0; }
