// The main page hands over to the page under test.
location.replace('/legacy.htm');
