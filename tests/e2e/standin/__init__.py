"""Stand-ins for the hosted site and the outside services, used by the end-to-end tests."""
