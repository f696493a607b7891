# The client's compiled-in settings. They are cache variables so a build can point the client at
# other hosts; code and tests read them from the one generated header, never as literals.
set(OSTREVAN_APEX_APP_HOST "ostrevan.app" CACHE STRING "apex host of the hosted application")
set(OSTREVAN_WWW_APP_HOST "www.ostrevan.app" CACHE STRING "www host of the hosted application")
set(OSTREVAN_DEV_APP_HOST "dev.ostrevan.app" CACHE STRING "development host of the hosted application")
set(OSTREVAN_LOGIN_PAGE_URL "https://www.ostrevan.app/login.html" CACHE STRING "hosted login page")
set(OSTREVAN_DEV_LOGIN_PAGE_URL "https://dev.ostrevan.app/login.html" CACHE STRING "development login page")
set(OSTREVAN_HELP_PAGE_URL "https://www.ostrevan.app/help" CACHE STRING "hosted help page")
set(OSTREVAN_SETTINGS_PAGE_URL "https://www.ostrevan.app/settings" CACHE STRING "hosted settings page")
set(OSTREVAN_IDENTITY_PROVIDER_HOST "accounts.identity-provider.example" CACHE STRING
    "host of the identity provider's sign-in pages")
set(OSTREVAN_BACKEND_AUTH_HOST_SUFFIX ".backend-service.example" CACHE STRING
    "host suffix of the hosted backend's projects; begins with a dot")
set(OSTREVAN_BUNDLE_IDENTIFIER "app.ostrevan.desktop" CACHE STRING "application identifier")
set(OSTREVAN_UPDATE_FEED_URL "https://ostrevan.app/desktop/updates.json" CACHE STRING "update feed")
# A minisign public key file, base64: the comment line with the key id, then "Ed", key id and the
# Ed25519 key. Only the public half exists in this repository.
set(OSTREVAN_UPDATE_SIGNING_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDU3NkRDNjY2ODJBNzlEMzUKUldRMW5hZUNac1p0VndhWHBDR3VwMVh0ZmpoYWpWYXI5Mk40blpPdnZsL2k2Yjlsa1VqTzdDaHAK"
    CACHE STRING "public key that verifies update packages")

set(OSTREVAN_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)

# The content security policy of the client's own pages, derived from the hosts above.
set(OSTREVAN_CONTENT_SECURITY_POLICY
    "default-src 'self'; connect-src 'self' https://${OSTREVAN_WWW_APP_HOST} https://*.${OSTREVAN_APEX_APP_HOST} https://*${OSTREVAN_BACKEND_AUTH_HOST_SUFFIX} wss://*${OSTREVAN_BACKEND_AUTH_HOST_SUFFIX}; img-src 'self' data: https:; script-src 'self' 'unsafe-inline' https://${OSTREVAN_WWW_APP_HOST}; style-src 'self' 'unsafe-inline' https:; frame-src https:")
configure_file(${CMAKE_CURRENT_LIST_DIR}/settings.h.in ${OSTREVAN_GENERATED_DIR}/ostrevan/settings.h @ONLY)
