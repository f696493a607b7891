// The client as the end-to-end tests start it: the shipped start-up, with the web engine's network
// pointed at the stand-in of the hosted site, and the dialogs it shows written to a journal the
// test reads. Only these settings differ from the shipped binary; they come from the test's
// environment.
#include <cstdlib>
#include <string>

#include "ostrevan/settings.h"
#include "ostrevan/shell/run.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/test_dialog_journal.h"
#include "platform/gtk/test_network.h"

int main() {
  platform::gtk::TestNetworkOverrides overrides;
  if (const char* proxy = std::getenv("OSTREVAN_TEST_PROXY")) overrides.proxy_url = proxy;
  if (const char* certificate = std::getenv("OSTREVAN_TEST_CERT"))
    overrides.certificate_file = certificate;
  overrides.certificate_hosts = {
      std::string(ostrevan::settings::www_app_host), std::string(ostrevan::settings::apex_app_host),
      std::string(ostrevan::settings::dev_app_host),
      std::string(ostrevan::settings::identity_provider_host), "offsite.example"};
  platform::gtk::DialogObserver dialogs;
  if (const char* journal = std::getenv("OSTREVAN_TEST_DIALOG_JOURNAL"))
    dialogs = platform::gtk::test_dialog_journal(journal);
  ostrevan::shell::run(platform::gtk::make_backend(
      platform::gtk::test_network_setup(std::move(overrides)), std::move(dialogs)));
}
