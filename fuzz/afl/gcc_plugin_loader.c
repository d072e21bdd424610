/* Loads AFL++'s GCC instrumentation plugin into a GCC whose version text differs from the one
 * the plugin was built against only by the distribution's patch level (Debian's afl++ 4.04c-4
 * was built with GCC "12.2.0-14", bookworm now ships "12.2.0-14+deb12u1"): GCC hands every
 * plugin its version, and the plugin refuses any configure line but its own, although the two
 * compilers are the same release. scripts/fuzz.sh builds this loader only when the plugin
 * refuses the installed GCC, installs it under the plugin's name in a private AFL_PATH, and
 * points KORVANE_AFL_GCC_PASS at the real plugin.
 *
 * The loader passes the real plugin GCC's version with the configure line that the plugin was
 * built with, read from the plugin file itself; the base version, date stamp, phase and
 * revision stay GCC's own and are still checked by the plugin. */

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The layout that gcc-plugin.h declares. */
struct plugin_gcc_version {
  const char *basever;
  const char *datestamp;
  const char *devphase;
  const char *revision;
  const char *configuration_arguments;
};

typedef int (*plugin_init_function)(void *info, struct plugin_gcc_version *version);

/* GCC loads only plugins that declare this; the real plugin does so too. */
int plugin_is_GPL_compatible;

static const char *real_plugin_path(void) {
  const char *path = getenv("KORVANE_AFL_GCC_PASS");
  return path != NULL ? path : "/usr/lib/afl/afl-gcc-pass.so";
}

/* The first NUL-terminated string in the file that starts like a GCC configure line. */
static char *configure_line_in(const char *path) {
  static const char prefix[] = "../src/configure ";
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  char *bytes = NULL;
  long size = 0;
  if (fseek(file, 0, SEEK_END) == 0 && (size = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
    bytes = malloc((size_t)size + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
      free(bytes);
      bytes = NULL;
    }
  }
  fclose(file);
  if (bytes == NULL) return NULL;
  bytes[size] = '\0';
  char *found = NULL;
  const size_t length = sizeof prefix - 1;
  for (long i = 0; i + (long)length < size && found == NULL; ++i) {
    if ((i == 0 || bytes[i - 1] == '\0') && memcmp(bytes + i, prefix, length) == 0) {
      found = strdup(bytes + i);
    }
  }
  free(bytes);
  return found;
}

int plugin_init(void *info, struct plugin_gcc_version *version) {
  const char *path = real_plugin_path();
  void *plugin = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (plugin == NULL) {
    fprintf(stderr, "afl gcc plugin loader: %s\n", dlerror());
    return 1;
  }
  plugin_init_function init = (plugin_init_function)dlsym(plugin, "plugin_init");
  if (init == NULL) {
    fprintf(stderr, "afl gcc plugin loader: %s has no plugin_init\n", path);
    return 1;
  }
  static struct plugin_gcc_version adjusted;
  adjusted = *version;
  char *configure = configure_line_in(path);
  if (configure != NULL) adjusted.configuration_arguments = configure;
  return init(info, &adjusted);
}
