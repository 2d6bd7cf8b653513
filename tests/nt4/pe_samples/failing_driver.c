/* A driver whose entry returns STATUS_UNSUCCESSFUL. */
long __stdcall DriverEntry(void *driver, void *registry_path) {
  (void)driver;
  (void)registry_path;
  return (long)0xC0000001L;
}
